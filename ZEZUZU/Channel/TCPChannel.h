#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ZEZUZU/Channel/Channel.h"

namespace zezuzu {

// A channel over a TCP socket on its event loop. Reads are asked for through the pipeline's read
// operation; with auto-read on (the default) the channel asks again after every read-complete, so a
// handler holds back reading by not passing that read on.
class TCPChannel final : public Channel {
public:
    using Initializer = std::function<void(ChannelPipeline&)>;

    // Resolves and connects; `initialize` adds the handlers on the loop before the channel becomes
    // active. Fails with a TransportError naming the address.
    static EventLoopFuture<std::shared_ptr<TCPChannel>> connect(EventLoop& loop, std::string host, std::uint16_t port,
                                                                Initializer initialize);

    explicit TCPChannel(EventLoop& loop);
    ~TCPChannel() override;

    bool isActive() const override;
    // Completes once the channel has closed, whoever closed it. From any thread.
    EventLoopFuture<void> closeFuture() const;
    // Called on the loop.
    void setAutoRead(bool isAutoRead);

private:
    void transportWrite(ByteBuffer bytes, WritePromise promise) override;
    void transportFlush() override;
    void transportRead() override;
    void transportClose(WritePromise promise) override;

    void startWriting();
    void closeNow();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zezuzu

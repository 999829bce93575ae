#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ZEZUZU/Base/ByteBuffer.h"
#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Base/TinySequence.h"
#include "ZEZUZU/Protocol/PreloginEncryption.h"
#include "ZEZUZU/Protocol/TDSPacket.h"
#include "ZEZUZU/Protocol/TDSPartialDecodingError.h"
#include "ZEZUZU/Values/TDSData.h"
#include "ZEZUZU/Values/TDSDataType.h"

namespace zezuzu {

class TDSTokenReader;
class TDSBackendMessageDecoderContext;

// One message from the server: a token of a tabular response, or a whole PRELOGIN response. Values
// are kept as sent; what status bits and type numbers mean is for the connection to decide.
struct TDSBackendMessage {
    struct PreloginResponse {
        static PreloginResponse decode(TDSTokenReader& reader);
        struct Version {
            std::uint8_t major = 0;
            std::uint8_t minor = 0;
            std::uint16_t build = 0;
            std::uint16_t subBuild = 0;
            friend bool operator==(const Version&, const Version&) = default;
        };
        std::optional<Version> version;
        std::optional<PreloginEncryption> encryption;
        std::optional<bool> mars;
        std::optional<bool> fedAuthRequired;
        std::optional<Bytes> nonce;
        friend bool operator==(const PreloginResponse&, const PreloginResponse&) = default;
    };

    struct LoginAck {
        static LoginAck decode(TDSTokenReader& reader);
        struct ServerVersion {
            std::uint8_t major = 0;
            std::uint8_t minor = 0;
            std::uint8_t buildHigh = 0;
            std::uint8_t buildLow = 0;
            friend bool operator==(const ServerVersion&, const ServerVersion&) = default;
        };
        std::uint8_t interface = 0;
        // Sent big-endian, unlike the rest of the token stream: 0x74000004 for TDS 7.4.
        std::uint32_t tdsVersion = 0;
        std::string programName;
        ServerVersion serverVersion;
        friend bool operator==(const LoginAck&, const LoginAck&) = default;
    };

    struct Done {
        struct Status {
            static constexpr std::uint16_t more = 0x0001;
            static constexpr std::uint16_t error = 0x0002;
            static constexpr std::uint16_t count = 0x0010;
            static constexpr std::uint16_t attention = 0x0020;
            static constexpr std::uint16_t serverError = 0x0100;
            bool contains(std::uint16_t bits) const { return (rawValue & bits) == bits; }
            std::uint16_t rawValue = 0;
            friend bool operator==(const Status&, const Status&) = default;
        };
        Status status;
        std::uint16_t currentCommand = 0;
        // Meaningful when the status has the count bit.
        std::uint64_t rowCount = 0;
        friend bool operator==(const Done&, const Done&) = default;
    };

    struct EnvChange {
        static EnvChange decode(TDSTokenReader& reader);
        struct Routing {
            std::uint8_t protocolByte = 0;
            std::uint16_t port = 0;
            std::string server;
            friend bool operator==(const Routing&, const Routing&) = default;
        };
        struct StringValue {
            std::string newValue;
            std::string oldValue;
        };
        struct BytesValue {
            Bytes newValue;
            Bytes oldValue;
        };
        // The token's bytes after the type byte, for a type this client does not read.
        struct Unknown {
            Bytes rest;
        };
        using Value = std::variant<StringValue, BytesValue, Routing, Unknown>;

        std::uint8_t type = 0;
        Value value;
    };

    struct InfoError {
        static InfoError decode(TDSTokenReader& reader);
        std::int32_t number = 0;
        std::uint8_t state = 0;
        std::uint8_t severity = 0;
        std::string message;
        std::string serverName;
        std::string procedureName;
        std::uint32_t lineNumber = 0;
        friend bool operator==(const InfoError&, const InfoError&) = default;
    };

    struct FeatureExtAck {
        static FeatureExtAck decode(TDSTokenReader& reader);
        struct Option {
            std::uint8_t featureID = 0;
            Bytes data;
            friend bool operator==(const Option&, const Option&) = default;
        };
        std::vector<Option> options;
        friend bool operator==(const FeatureExtAck&, const FeatureExtAck&) = default;
    };

    struct ColMetadata {
        static ColMetadata decode(TDSTokenReader& reader);
        struct UDTInfo {
            static UDTInfo decode(TDSTokenReader& reader);
            std::string databaseName;
            std::string schemaName;
            std::string typeName;
            std::string assemblyQualifiedName;
            friend bool operator==(const UDTInfo&, const UDTInfo&) = default;
        };
        struct XMLInfo {
            // None when no schema collection is named.
            static std::optional<XMLInfo> decode(TDSTokenReader& reader);
            std::string databaseName;
            std::string owningSchema;
            std::string schemaCollection;
            friend bool operator==(const XMLInfo&, const XMLInfo&) = default;
        };
        struct TypeInfo {
            static TypeInfo decode(TDSTokenReader& reader);
            TDSDataType dataType = TDSDataType::null;
            std::optional<std::uint64_t> length;
            Bytes collation;
            std::optional<std::uint8_t> precision;
            std::optional<std::uint8_t> scale;
            std::optional<std::string> tableName;
            std::optional<UDTInfo> udtInfo;
            std::optional<XMLInfo> xmlInfo;
            friend bool operator==(const TypeInfo&, const TypeInfo&) = default;
        };
        struct Column {
            std::uint32_t userType = 0;
            std::uint16_t flags = 0;
            TypeInfo typeInfo;
            std::string name;
            friend bool operator==(const Column&, const Column&) = default;
        };
        // 0xFFFF: no metadata, and no columns.
        std::uint16_t columnCount = 0;
        std::vector<Column> columns;
    };

    struct TabName {
        static TabName decode(TDSTokenReader& reader);
        std::vector<std::string> tableNames;
        friend bool operator==(const TabName&, const TabName&) = default;
    };

    struct ColInfo {
        static ColInfo decode(TDSTokenReader& reader);
        struct Column {
            struct Status {
                static constexpr std::uint8_t expression = 0x04;
                static constexpr std::uint8_t key = 0x08;
                static constexpr std::uint8_t hidden = 0x10;
                static constexpr std::uint8_t differentName = 0x20;
                bool contains(std::uint8_t bits) const { return (rawValue & bits) == bits; }
                std::uint8_t rawValue = 0;
                friend bool operator==(const Status&, const Status&) = default;
            };
            std::uint8_t columnNumber = 0;
            std::uint8_t tableNumber = 0;
            Status status;
            std::optional<std::string> baseColumnName;
            friend bool operator==(const Column&, const Column&) = default;
        };
        std::vector<Column> columns;
        friend bool operator==(const ColInfo&, const ColInfo&) = default;
    };

    struct Order {
        static Order decode(TDSTokenReader& reader);
        std::vector<std::uint16_t> columnNumbers;
        friend bool operator==(const Order&, const Order&) = default;
    };

    struct Offset {
        std::uint16_t identifier = 0;
        std::uint16_t offset = 0;
        friend bool operator==(const Offset&, const Offset&) = default;
    };

    struct DataClassification {
        static DataClassification decode(TDSTokenReader& reader, std::uint8_t version);
        struct SensitivityLabel {
            std::string name;
            std::string id;
            friend bool operator==(const SensitivityLabel&, const SensitivityLabel&) = default;
        };
        struct InformationType {
            std::string name;
            std::string id;
            friend bool operator==(const InformationType&, const InformationType&) = default;
        };
        struct SensitivityProperty {
            std::uint16_t labelIndex = 0;
            std::uint16_t informationTypeIndex = 0;
            std::optional<std::int32_t> rank;
            friend bool operator==(const SensitivityProperty&, const SensitivityProperty&) = default;
        };
        struct Column {
            std::vector<SensitivityProperty> properties;
            friend bool operator==(const Column&, const Column&) = default;
        };
        std::vector<SensitivityLabel> labels;
        std::vector<InformationType> informationTypes;
        std::vector<Column> columns;
        friend bool operator==(const DataClassification&, const DataClassification&) = default;
    };

    struct AltMetadata {
        static AltMetadata decode(TDSTokenReader& reader);
        struct Column {
            std::uint8_t op = 0;
            std::uint16_t operand = 0;
            std::uint32_t userType = 0;
            std::uint16_t flags = 0;
            ColMetadata::TypeInfo typeInfo;
            std::string name;
            friend bool operator==(const Column&, const Column&) = default;
        };
        std::uint16_t count = 0;
        std::uint16_t id = 0;
        std::vector<std::uint16_t> byColumns;
        std::vector<Column> columns;
        friend bool operator==(const AltMetadata&, const AltMetadata&) = default;
    };

    struct AltRow {
        static AltRow decode(TDSTokenReader& reader,
                             const std::map<std::uint16_t, std::vector<AltMetadata::Column>>& altColumns);
        std::uint16_t id = 0;
        std::vector<TDSData> values;
        friend bool operator==(const AltRow&, const AltRow&) = default;
    };

    class Rows;

    // A ROW or NBCROW token as a view of the bytes it arrived in. Reading the token checks every
    // value (lengths, text, dates) as decoding it would, so a short or malformed row fails there; the
    // values themselves are decoded each time they are read, and reading them never fails.
    class Row {
    public:
        // The bytes of the tokens read in one pass and where each row's values lie in them, shared by
        // those rows. Rows made from values keep the values here instead.
        struct Storage {
            Bytes bytes;
            std::shared_ptr<const std::vector<ColMetadata::Column>> columns;
            // Per row: the start of each value, then the end of the last; a NULL of an NBCROW has the
            // null bit set on its start.
            std::vector<std::uint32_t> offsets;
            // How many of `offsets` rows use; the rest is room for later rows.
            std::size_t used = 0;
            std::vector<TDSData> values;
            // How each column's values are walked when a row is read; made at the first row, shared
            // by the storages of rows with the same columns.
            struct Shape {
                // For a value after a length byte: bit n set when n is a length it may have (longer
                // ones are left to the token reader).
                std::uint64_t lengths = 0;
                std::uint8_t kind = 0;
                std::uint8_t size = 0;
                // The most bytes a value takes that is walked without checking for the end of the bytes;
                // 0 when there is no such bound.
                std::uint16_t limit = 0;
            };
            std::shared_ptr<const std::vector<Shape>> shapes;
            static constexpr std::uint32_t nullBit = 0x8000'0000;
        };

        Row() = default;
        // A row of values already decoded.
        explicit Row(std::vector<TDSData> values);

        // `base` is where the reader's bytes start in `storage.bytes`.
        static Row decode(TDSTokenReader& reader, const std::shared_ptr<Storage>& storage, std::size_t base);
        static Row decodeNBC(TDSTokenReader& reader, const std::shared_ptr<Storage>& storage, std::size_t base);

        std::size_t count() const { return count_; }
        // The value at a position below count().
        TDSData value(std::size_t position) const;
        std::vector<TDSData> values() const;
        // The value's bytes as sent, its length prefix included; empty for the NULLs an NBCROW marks.
        std::span<const std::uint8_t> rawValue(std::size_t position) const {
            // A row with values has storage; a row made from values has offsets that mark every value NULL.
            if (position >= count_)
                return {};
            const std::uint32_t* const offsets = storage_->offsets.data() + first_ + position;
            if (offsets[0] & Storage::nullBit)
                return {};
            const std::uint32_t end = offsets[1] & ~Storage::nullBit;
            return {storage_->bytes.data() + offsets[0], end - offsets[0]};
        }

        // Appends the text of a non-NULL nchar or nvarchar value (the max form too, chunk by chunk), or
        // of a decimal or numeric value of up to eight bytes of magnitude, to `out` (as UTF-8; decimals
        // as their value's text reads), straight from the bytes it arrived in, and says true; says false
        // and appends nothing for any other value, which value() then decodes.
        bool appendText(std::size_t position, std::string& out) const;

        // Equal values.
        friend bool operator==(const Row& a, const Row& b) { return a.values() == b.values(); }

    private:
        friend TDSBackendMessage;
        friend Rows;
        // The value at a position below the count of the row whose offsets start at `first`.
        static TDSData valueAt(const Storage& storage, std::size_t first, std::size_t position);
        static Row read(TDSTokenReader& reader, const std::shared_ptr<Storage>& storage, std::size_t base,
                        std::span<const std::uint8_t> nullBitmap);
        // Makes the storage's shapes for its columns unless it has them.
        static void prepare(Storage& storage);
        struct QuickRead {
            // Where the rows read end.
            std::size_t end = 0;
            // Not 0 when the row at `end` is cut short by the end of an open body: the body length its
            // cut value needs.
            std::size_t neededLength = 0;
        };
        // Appends the ROW and NBCROW tokens from `at` in the storage's bytes, one after another, as long
        // as their values are all complete and sound, as one `Rows` message; anything else is left to the
        // token reader, except a row that the end of an open body (`isComplete` false) cuts short.
        static QuickRead readQuickly(const std::shared_ptr<Storage>& storage, std::size_t at, bool isComplete,
                                     TinySequence<TDSBackendMessage>& messages);

        std::shared_ptr<const Storage> storage_;
        // The row's first offset in the storage.
        std::uint32_t first_ = 0;
        std::uint32_t count_ = 0;
    };

    // ROW and NBCROW tokens that arrived one after another, read in one pass: one message for all of
    // them. The rows share the bytes they arrived in, their offsets following one another in the
    // storage. Each row is looked at through a view that holds nothing; row() makes one to keep.
    class Rows {
    public:
        // One of the rows, valid while the message it came from is.
        class View {
        public:
            std::size_t count() const { return count_; }
            // The value at a position below count().
            TDSData value(std::size_t position) const {
                if (position >= count_)
                    return {};
                return Row::valueAt(*storage_, static_cast<std::size_t>(offsets_ - storage_->offsets.data()), position);
            }
            std::vector<TDSData> values() const;
            // The value's bytes as sent, its length prefix included; empty for the NULLs an NBCROW marks.
            std::span<const std::uint8_t> rawValue(std::size_t position) const {
                if (position >= count_)
                    return {};
                if (offsets_[position] & Row::Storage::nullBit)
                    return {};
                const std::uint32_t end = offsets_[position + 1] & ~Row::Storage::nullBit;
                return {bytes_ + offsets_[position], end - offsets_[position]};
            }

        private:
            friend Rows;
            const Row::Storage* storage_ = nullptr;
            const std::uint8_t* bytes_ = nullptr;
            const std::uint32_t* offsets_ = nullptr;
            std::uint32_t count_ = 0;
        };

        class Iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = View;
            using difference_type = std::ptrdiff_t;

            Iterator() = default;
            View operator*() const {
                View view;
                view.storage_ = storage_;
                view.bytes_ = storage_->bytes.data();
                view.offsets_ = offsets_;
                view.count_ = stride_ - 1;
                return view;
            }
            Iterator& operator++() {
                offsets_ += stride_;
                return *this;
            }
            Iterator operator++(int) {
                Iterator before = *this;
                ++*this;
                return before;
            }
            friend bool operator==(const Iterator& a, const Iterator& b) { return a.offsets_ == b.offsets_; }

        private:
            friend Rows;
            const Row::Storage* storage_ = nullptr;
            const std::uint32_t* offsets_ = nullptr;
            std::uint32_t stride_ = 1;
        };

        Rows() = default;

        // How many rows.
        std::size_t count() const { return count_; }
        // The values of each row.
        std::size_t columnCount() const { return count_ == 0 ? 0 : stride() - 1; }
        // The row at an index below count().
        View operator[](std::size_t index) const { return *iterator(index); }
        // The row at an index below count(), holding its bytes for as long as it is kept.
        Row row(std::size_t index) const;
        Iterator begin() const { return iterator(0); }
        Iterator end() const { return iterator(count_); }

        // Equal values, row by row.
        friend bool operator==(const Rows& a, const Rows& b) {
            if (a.count() != b.count())
                return false;
            for (std::size_t i = 0; i < a.count(); ++i)
                if (a[i].values() != b[i].values())
                    return false;
            return true;
        }

    private:
        friend TDSBackendMessage;
        Rows(std::shared_ptr<const Row::Storage> storage, std::uint32_t first, std::uint32_t count)
            : storage_(std::move(storage)), first_(first), count_(count) {}
        // A row's offsets: one per value and the end of the last.
        std::uint32_t stride() const { return static_cast<std::uint32_t>(storage_->columns->size() + 1); }
        Iterator iterator(std::size_t index) const {
            Iterator at;
            if (count_ == 0)
                return at;
            at.storage_ = storage_.get();
            at.stride_ = stride();
            at.offsets_ = storage_->offsets.data() + first_ + index * at.stride_;
            return at;
        }

        std::shared_ptr<const Row::Storage> storage_;
        // The first row's first offset in the storage.
        std::uint32_t first_ = 0;
        std::uint32_t count_ = 0;
    };

    struct ReturnValue {
        static ReturnValue decode(TDSTokenReader& reader);
        std::uint16_t ordinal = 0;
        // Without the leading "@".
        std::string name;
        std::uint8_t status = 0;
        std::uint32_t userType = 0;
        std::uint16_t flags = 0;
        ColMetadata::TypeInfo typeInfo;
        TDSData value;
    };

    struct SessionState {
        static SessionState decode(TDSTokenReader& reader);
        struct Status {
            static constexpr std::uint8_t recoverable = 0x01;
            std::uint8_t rawValue = 0;
            friend bool operator==(const Status&, const Status&) = default;
        };
        struct Entry {
            std::uint8_t stateID = 0;
            Bytes value;
            friend bool operator==(const Entry&, const Entry&) = default;
        };
        std::uint32_t sequenceNumber = 0;
        Status status;
        std::vector<Entry> entries;
        friend bool operator==(const SessionState&, const SessionState&) = default;
    };

    struct FedAuthInfo {
        static FedAuthInfo decode(TDSTokenReader& reader);
        struct Option {
            std::uint8_t id = 0;
            Bytes data;
            friend bool operator==(const Option&, const Option&) = default;
        };
        std::vector<Option> options;
        friend bool operator==(const FedAuthInfo&, const FedAuthInfo&) = default;
    };

    // The three DONE tokens share one record; the case tells them apart.
    struct DoneProc : Done {};
    struct DoneInProc : Done {};
    struct Info : InfoError {};
    struct Error : InfoError {};
    struct SSPI {
        Bytes data;
    };
    struct ReturnStatus {
        std::int32_t value = 0;
    };

    // A case larger than a row, kept behind a pointer so that a message costs what a row does: rows are
    // most of what is decoded, and the rare large cases would otherwise set the size of every message.
    template <class Case> class Boxed {
    public:
        Boxed(Case value) : value_(std::make_shared<const Case>(std::move(value))) {}
        operator const Case&() const { return *value_; }
        const Case& get() const { return *value_; }

    private:
        std::shared_ptr<const Case> value_;
    };
    template <class Case> using Stored = std::conditional_t<(sizeof(Case) > sizeof(Row)), Boxed<Case>, Case>;

    // The cases in their fixed order.
    using Value = std::variant<Stored<PreloginResponse>, Stored<LoginAck>, Done, DoneProc, DoneInProc,
                               Stored<EnvChange>, Stored<Error>, Stored<Info>, Stored<FeatureExtAck>,
                               Stored<ColMetadata>, Stored<TabName>, Stored<ColInfo>, Stored<Order>, Offset,
                               Stored<DataClassification>, Stored<AltMetadata>, Stored<AltRow>, Stored<SessionState>,
                               Stored<SSPI>, Stored<FedAuthInfo>, Row, ReturnStatus, Stored<ReturnValue>, Rows>;
    // Rows read together cost a message no more than one row does.
    static_assert(sizeof(Rows) <= sizeof(Row));

    Value value;

    template <class Case> bool is() const { return std::holds_alternative<Stored<Case>>(value); }
    template <class Case> const Case& as() const { return std::get<Stored<Case>>(value); }
    // Calls `visitor` with the case itself, boxed or not.
    template <class Visitor> decltype(auto) visit(Visitor&& visitor) const {
        return std::visit(
            [&](const auto& stored) -> decltype(auto) {
                if constexpr (requires { stored.get(); })
                    return visitor(stored.get());
                else
                    return visitor(stored);
            },
            value);
    }

    // One value of a column or parameter as its TYPE_INFO declares it.
    static TDSData decodeValue(TDSTokenReader& reader, const ColMetadata::TypeInfo& typeInfo);
    // The most one value may hold, on the wire: far more than any cell a person reads, and a bound on
    // what a server that never ends a value can make the client hold.
    static constexpr std::size_t maximumValueLength = std::size_t{256} << 20;

    // ".<case>(<payload>)", for logs.
    std::string debugDescription() const;

    struct TokenOutcome {
        // The bytes of the tokens decoded, from the start of the body.
        std::size_t consumed = 0;
        std::optional<TDSPartialDecodingError> error;
        // With no error and an open body: the body length at which the cut token can be tried again.
        std::size_t neededLength = 0;
    };
    // Decodes the whole tokens at the start of `body`, appending them in order. With `isComplete` false a
    // token cut short by the end of the body ends the call without error; the caller keeps its bytes.
    // Rows keep `bodyStorage` when its bytes are the body, else a copy of the body.
    static TokenOutcome decodeTokens(std::span<const std::uint8_t> body, bool isComplete,
                                     TDSBackendMessageDecoderContext& context,
                                     TinySequence<TDSBackendMessage>& messages,
                                     std::shared_ptr<Row::Storage> bodyStorage = nullptr);
    // A complete message body of a server packet type; a body that holds a PRELOGIN response gives one
    // `PreloginResponse`.
    static std::optional<TDSPartialDecodingError> decodeMessage(std::span<const std::uint8_t> body,
                                                                TDSPacket::MessageType type,
                                                                TDSBackendMessageDecoderContext& context,
                                                                TinySequence<TDSBackendMessage>& messages,
                                                                std::shared_ptr<Row::Storage> bodyStorage = nullptr);
    // A body that begins like a PRELOGIN response: the VERSION option first and an option-table
    // terminator at an entry boundary.
    static bool isPreloginResponse(std::span<const std::uint8_t> body);
};

} // namespace zezuzu

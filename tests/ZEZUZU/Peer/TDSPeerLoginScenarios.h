#pragma once

namespace zezuzu::test {

// Login scenarios chosen by login name, for the peer's "users": "busy" is refused with 40613 twice,
// then logs in; "pool" has a password of its own and answers its batches with a count of 7.
inline constexpr const char* busyAndPoolUsers = R"({
    "busy": {"loginReplies": [
      [{"error": {"number": 40613, "state": 1, "class": 17, "message": "Database 'shop' is not currently available."}},
       {"done": {"error": true}}],
      [{"error": {"number": 40613, "state": 1, "class": 17, "message": "Database 'shop' is not currently available."}},
       {"done": {"error": true}}],
      [{"loginAck": {}}, {"done": {}}]]},
    "pool": {"password": "Pool-Pass-2", "defaultReply": [{"done": {"count": 7}}]}
  })";

} // namespace zezuzu::test

/*
 * Gives the JSON stores their file access and value conversions. Reading separates a missing file,
 * which yields none, from one that fails, which throws, so that a store never takes an unreadable
 * file for an empty one and overwrites it. Dates pass through one pair of conversions in both
 * directions, and the require functions turn bad content into JSON library errors.
 */
#include "Store/StoreFile.h"

#include "Base/AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace velm::storefile {
namespace {

using nlohmann::json;

// 2001-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr std::int64_t referenceEpochUnixSeconds = 978307200;

// Owns the descriptor and closes it on each way out of readIfPresent(), thrown errors included.
// Copying is deleted because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void throwReadError(const std::filesystem::path& path, int error) {
    throw std::system_error(error, std::generic_category(), "Could not read " + path.filename().string());
}

// Uses the library's own number for a value of the wrong type, so callers can catch these errors
// together with those of at() and get().
[[noreturn]] void throwDecodingError(const std::string& text) {
    throw json::type_error::create(302, text, nullptr);
}

} // namespace

std::optional<std::string> readIfPresent(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Saved at once, because the is_symlink() call below may change errno.
        int error = errno;
        std::error_code ignored;
        // A dangling symbolic link still counts as something at the path; a regular file where a
        // folder of the path should be (ENOTDIR) leaves nothing there.
        if ((error == ENOENT || error == ENOTDIR) && !std::filesystem::is_symlink(path, ignored))
            return std::nullopt;
        throwReadError(path, error);
    }
    std::string contents;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // Opening a folder for reading can succeed; the failure then shows up here, at the first
        // read.
        if (n < 0) {
            // A signal interrupted the call before data arrived; the read is simply repeated.
            if (errno == EINTR)
                continue;
            throwReadError(path, errno);
        }
        if (n == 0)
            break;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
    return contents;
}

void write(const std::filesystem::path& path, const nlohmann::json& document) {
    // A bare file name has no parent, and creating a folder with an empty path would fail.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    writeFileAtomically(path, document.dump(), 0600);
}

double referenceSeconds(Date date) {
    using namespace std::chrono;
    auto sinceUnix = duration_cast<duration<double>>(date.time_since_epoch());
    return sinceUnix.count() - static_cast<double>(referenceEpochUnixSeconds);
}

Date dateFromReferenceSeconds(double seconds) {
    using namespace std::chrono;
    // Round to whole microseconds: a double holds about that much at today's magnitudes, and
    // rounding makes write-then-read give back the same instant.
    auto micros = static_cast<std::int64_t>(std::llround(seconds * 1e6));
    return Date(duration_cast<Date::duration>(std::chrono::seconds(referenceEpochUnixSeconds) + microseconds(micros)));
}

Date storable(Date date) {
    // For example, 0.1234567 s after the reference date becomes 123457 microseconds, thus 0.123457
    // s; applying it again changes nothing.
    return dateFromReferenceSeconds(referenceSeconds(date));
}

Date storableNow() {
    return storable(std::chrono::system_clock::now());
}

void requireArray(const nlohmann::json& document) {
    if (!document.is_array())
        throwDecodingError(std::string("expected an array of records, found ") + document.type_name());
}

UUID requireUUID(const nlohmann::json& object, std::string_view key) {
    // at() throws when the key is missing and get_ref() when the value is no string, so only the
    // text's form is left to check.
    const auto& text = object.at(std::string(key)).get_ref<const std::string&>();
    auto uuid = UUID::parse(text);
    if (!uuid)
        throwDecodingError("\"" + std::string(key) + "\" is not a UUID: " + text);
    return *uuid;
}

std::optional<UUID> optionalUUID(const nlohmann::json& object, std::string_view key) {
    auto found = object.find(std::string(key));
    // An explicit null counts as absent, but a present value must be a valid UUID; a damaged id
    // throws instead of reading as none.
    if (found == object.end() || found->is_null())
        return std::nullopt;
    return requireUUID(object, key);
}

Date requireDate(const nlohmann::json& object, std::string_view key) {
    const auto& value = object.at(std::string(key));
    // Whole numbers are accepted too: 0 is the reference date itself.
    if (!value.is_number())
        throwDecodingError("\"" + std::string(key) + "\" must be a number, found " + value.type_name());
    double seconds = value.get<double>();
    // Beyond about 250 years from 2001 the in-memory clock (nanoseconds in 64 bits) overflows.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 8e9)
        throwDecodingError("\"" + std::string(key) + "\" is out of range");
    return dateFromReferenceSeconds(seconds);
}

} // namespace velm::storefile

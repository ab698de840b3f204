#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nixa::test {

using Bytes = std::vector<std::uint8_t>;

// An 82-byte beacon of zeros with the given bytes set; positions count from 1
// at the KISS command byte.
Bytes Beacon(std::initializer_list<std::pair<int, std::uint8_t>> bytes = {});
// A beacon whose channel bytes (positions 26 to 36) are all `value`.
Bytes BeaconOfValue(std::uint8_t value);

// FEND, the frame KISS-escaped, FEND.
Bytes KissFrame(const Bytes& frame);
// Command byte 0 followed by the text, as a ground station writes a receive time.
Bytes TimestampFrame(std::string_view text);
// Command byte 0x09 and a big-endian count of milliseconds since 1970.
Bytes MillisecondFrame(std::uint64_t milliseconds);

Bytes operator+(Bytes a, const Bytes& b);
Bytes FromText(std::string_view text);

void WriteFile(const std::string& path, const Bytes& bytes);
void WriteFile(const std::string& path, std::string_view text);
std::string ReadFile(const std::string& path);

// Every file under the folder with a hash of its bytes, to show that a case
// changed nothing. A link, pipe or device is listed; its bytes are read only
// where it leads to a regular file, so a link to /dev/full or a pipe never blocks.
std::map<std::string, std::size_t> Snapshot(const std::string& folder);

// Lets writes fail once a file reaches the size given, as on a disk that fills
// up, for as long as it lives. SIGXFSZ stays as it is: the writer must not let
// it end the program.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved{};
};

// The text with every "what" replaced: expected messages name their case's paths by placeholders.
std::string Replaced(std::string text, const std::string& what, const std::string& with);

// Runs the work in a child process and gives back its answer through a pipe,
// so that a case may end the child, or change what it may do, without touching
// the test. asNobody: the child first gives up root for the user nobody.
std::string InChild(const std::function<std::string()>& work, bool asNobody = false);

// Root reads and writes any file whatever its permission bits, so when the tests
// run as root the work runs in a child that has given up root for the user
// nobody.
std::string AsNobody(const std::function<std::string()>& work);

// Runs the event loop until the condition holds; false when it still does not
// after the timeout, which only guards against a hang.
bool SpinUntil(const std::function<bool()>& condition, int timeoutMs = 15000);
// Runs the event loop for the time given.
void Spin(int ms);

}  // namespace nixa::test

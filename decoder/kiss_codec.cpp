#include "decoder/kiss_codec.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "decoder/beacon_decoder.h"

namespace nixa {

namespace {

// A frame buffer grown by an unusually long frame is given back afterwards.
constexpr std::size_t kKeptFrameCapacity = 64 * 1024;

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// "20" and two digits anywhere: a year from 2000 to 2099.
bool ContainsYear(const std::uint8_t* frame, std::size_t length)
{
    if (length < 4)
        return false;
    const std::uint8_t* end = frame + length - 3;
    for (const std::uint8_t* p = frame; p < end; ++p) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, '2', static_cast<std::size_t>(end - p)));
        if (!p)
            return false;
        if (p[1] == '0' && IsDigit(p[2]) && IsDigit(p[3]))
            return true;
    }
    return false;
}

bool TimeFrameText(const std::uint8_t* frame, std::string& out)
{
    using namespace std::chrono;
    const std::optional<std::int64_t> ms = TimeFrameMs(frame, kTimeFrameLength);
    if (!ms)
        return false;
    // A live session stamps every beacon of a second with the same second:
    // its text is made once.
    thread_local std::uint64_t lastSecond = ~std::uint64_t{0};
    thread_local std::string lastText;
    const auto second = static_cast<std::uint64_t>(*ms) / 1000;
    if (second != lastSecond) {
        const CivilDateTime t = ToCivil(sys_seconds{seconds{static_cast<std::int64_t>(second)}});
        // "yyyy-mm-dd hh:mm:ss" digit by digit; the year is 1970 to 9999 here.
        char text[] = "0000-00-00 00:00:00";
        const auto put = [&text](std::size_t at, int value, int digits) {
            for (int i = digits - 1; i >= 0; --i, value /= 10)
                text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        };
        put(0, t.year, 4);
        put(5, t.month, 2);
        put(8, t.day, 2);
        put(11, t.hour, 2);
        put(14, t.minute, 2);
        put(17, t.second, 2);
        lastText.assign(text, sizeof text - 1);
        lastSecond = second;
    }
    out.assign(lastText);
    return true;
}

}  // namespace

void KissDeframer::keep(const std::uint8_t* begin, const std::uint8_t* end)
{
    if (m_overlong)
        return;
    if (m_frame.size() + static_cast<std::size_t>(end - begin) > kMaxEscapedLength) {
        m_overlong = true;
        m_frame.clear();
        return;
    }
    m_frame.insert(m_frame.end(), begin, end);
}

std::size_t KissDeframer::unescapeKept()
{
    if (m_overlong || m_frame.empty())
        return 0;
    const std::size_t length = UnescapeKiss(m_frame.data(), m_frame.size());
    return length <= kMaxKissFrameLength ? length : 0;
}

void KissDeframer::clearKept()
{
    m_overlong = false;
    m_frame.clear();
    if (m_frame.capacity() > kKeptFrameCapacity)
        m_frame.shrink_to_fit();
}

std::size_t UnescapeKiss(std::uint8_t* frame, std::size_t length)
{
    auto* first = static_cast<std::uint8_t*>(std::memchr(frame, FESC, length));
    if (!first)
        return length;
    std::uint8_t* out = first;
    const std::uint8_t* in = first;
    const std::uint8_t* end = frame + length;
    while (in < end) {
        if (*in == FESC && in + 1 < end && (in[1] == TFEND || in[1] == TFESC)) {
            *out++ = in[1] == TFEND ? FEND : FESC;
            in += 2;
        } else {
            *out++ = *in++;
        }
    }
    return static_cast<std::size_t>(out - frame);
}

bool AssignTimestampText(std::string& text, const std::uint8_t* frame, std::size_t length)
{
    if (length == kBeaconLength)
        return false;  // a beacon never sets the receive time
    if (length == kTimeFrameLength && frame[0] == kTimeCommand && TimeFrameText(frame, text))
        return true;
    if (ContainsYear(frame, length)) {
        text.assign(reinterpret_cast<const char*>(frame + 1), std::min(length - 1, kRxTimeLength));
        return true;
    }
    return false;
}

std::optional<std::string> TimestampText(const std::uint8_t* frame, std::size_t length)
{
    std::string text;
    if (!AssignTimestampText(text, frame, length))
        return std::nullopt;
    return text;
}

std::optional<std::int64_t> TimeFrameMs(const std::uint8_t* frame, std::size_t length)
{
    using namespace std::chrono;
    if (length != kTimeFrameLength || frame[0] != kTimeCommand)
        return std::nullopt;
    std::uint64_t ms = 0;
    for (std::size_t i = 1; i < kTimeFrameLength; ++i)
        ms = ms << 8 | frame[i];
    // Only instants that a yyyy-mm-dd text can hold.
    constexpr auto kYear10000 = sys_days{year{10000} / January / 1}.time_since_epoch();
    if (ms >= static_cast<std::uint64_t>(duration_cast<milliseconds>(kYear10000).count()))
        return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

TimeFrame MakeTimeFrame(std::int64_t msSinceEpoch)
{
    TimeFrame frame = {kTimeCommand};
    for (int i = 0; i < 8; ++i)
        frame[static_cast<std::size_t>(1 + i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(msSinceEpoch) >> (56 - 8 * i));
    return frame;
}

void AppendKissFrame(std::string& out, const std::uint8_t* frame, std::size_t length)
{
    // Room for the worst case, every byte escaped, then cut to what it took:
    // no growth check per byte.
    const std::size_t start = out.size();
    out.resize(start + 2 * length + 2);
    char* p = out.data() + start;
    *p++ = static_cast<char>(FEND);
    // Runs without FEND and FESC are copied whole, as found by memchr.
    const std::uint8_t* in = frame;
    const std::uint8_t* end = frame + length;
    while (in < end) {
        const auto left = static_cast<std::size_t>(end - in);
        const auto* fend = static_cast<const std::uint8_t*>(std::memchr(in, FEND, left));
        const auto* fesc = static_cast<const std::uint8_t*>(std::memchr(in, FESC, fend ? static_cast<std::size_t>(fend - in) : left));
        const std::uint8_t* special = fesc ? fesc : fend;
        const std::uint8_t* runEnd = special ? special : end;
        std::memcpy(p, in, static_cast<std::size_t>(runEnd - in));
        p += runEnd - in;
        in = runEnd;
        if (special) {
            *p++ = static_cast<char>(FESC);
            *p++ = static_cast<char>(*special == FEND ? TFEND : TFESC);
            ++in;
        }
    }
    *p++ = static_cast<char>(FEND);
    out.resize(static_cast<std::size_t>(p - out.data()));
}

}  // namespace nixa

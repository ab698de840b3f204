#include "orbit/element_sets.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace nixa::orbit {
namespace {

constexpr std::size_t kLineLength = 69;

std::string Trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(first, last - first + 1));
}

// Columns are counted from 1, as the format describes them.
std::string_view Columns(std::string_view line, std::size_t first, std::size_t last)
{
    return line.substr(first - 1, last - first + 1);
}

bool ParseDouble(std::string_view text, double& value)
{
    const std::string t = Trim(text);
    if (t.empty())
        return false;
    const char* begin = t.data();
    if (*begin == '+')
        ++begin;
    const auto [end, ec] = std::from_chars(begin, t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size();
}

template <typename Int>
bool ParseInt(std::string_view text, Int& value, bool blankIsZero = false)
{
    const std::string t = Trim(text);
    if (t.empty()) {
        value = 0;
        return blankIsZero;
    }
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size();
}

// " 12345-3" is 0.12345e-3: an assumed leading decimal point and an exponent.
bool ParseAssumedDecimal(std::string_view text, double& value)
{
    std::string t = Trim(text);
    if (t.empty()) {
        value = 0;
        return true;
    }
    std::string mantissa, exponent;
    std::size_t i = 0;
    if (t[i] == '-' || t[i] == '+')
        mantissa += t[i++];
    mantissa += "0.";
    const std::size_t digits = t.find_first_of("+-", i);
    mantissa += t.substr(i, digits == std::string::npos ? std::string::npos : digits - i);
    if (digits != std::string::npos)
        exponent = t.substr(digits);
    double m = 0;
    int e = 0;
    if (!ParseDouble(mantissa, m))
        return false;
    if (!exponent.empty() && !ParseInt(exponent[0] == '+' ? std::string_view(exponent).substr(1) : exponent, e))
        return false;
    value = m * std::pow(10.0, e);
    return true;
}

// 25544, or the Alpha-5 form A0000 .. Z9999 (I and O left out) for 100000 to 339999.
bool ParseCatalogNumber(std::string_view text, long long& value)
{
    const std::string t = Trim(text);
    if (t.empty())
        return false;
    const char first = t[0];
    if (first >= 'A' && first <= 'Z' && first != 'I' && first != 'O') {
        int lead = first - 'A' + 10;
        if (first > 'I')
            --lead;
        if (first > 'O')
            --lead;
        long long rest = 0;
        if (t.size() != 5 || !ParseInt(std::string_view(t).substr(1), rest) || rest < 0)
            return false;
        value = lead * 10000LL + rest;
        return true;
    }
    return ParseInt(t, value) && value >= 0;
}

// Days from 1950 January 1 to the first of January of a year.
long long DaysFrom1950(int year)
{
    long long days = 0;
    for (int y = 1950; y < year; ++y)
        days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    for (int y = year; y < 1950; ++y)
        days -= (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    return days;
}

std::string Number(double value)
{
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, ec == std::errc() ? end : buffer);
}

}  // namespace

int TwoLineChecksum(std::string_view line)
{
    int sum = 0;
    for (std::size_t i = 0; i < line.size() && i < kLineLength - 1; ++i) {
        const char c = line[i];
        if (c >= '0' && c <= '9')
            sum += c - '0';
        else if (c == '-')
            sum += 1;
    }
    return sum % 10;
}

Result<> CheckElementValues(const ElementSet& set)
{
    if (!(set.eccentricity >= 0.0 && set.eccentricity < 1.0))
        return Fail("eccentricity " + Number(set.eccentricity) + " is not from 0 to below 1");
    if (!(set.meanMotion > 0.0))
        return Fail("mean motion " + Number(set.meanMotion) + " rev/day is not above 0");
    if (!(set.inclination >= 0.0 && set.inclination <= 180.0))
        return Fail("inclination " + Number(set.inclination) + " is not from 0 to 180 degrees");
    const struct {
        const char* name;
        double value;
    } angles[] = {{"right ascension of the node", set.raan},
                  {"argument of perigee", set.argPerigee},
                  {"mean anomaly", set.meanAnomaly}};
    for (const auto& a : angles)
        if (!(a.value >= 0.0 && a.value <= 360.0))
            return Fail(std::string(a.name) + " " + Number(a.value) + " is not from 0 to 360 degrees");
    if (!std::isfinite(set.bstar) || !std::isfinite(set.meanMotionDot) || !std::isfinite(set.meanMotionDdot) ||
        !std::isfinite(set.epoch))
        return Fail("a value is not a number");
    return {};
}

Result<ElementSet> ParseTwoLineSet(std::string_view line1, std::string_view line2, std::string_view name)
{
    std::string lines[2] = {std::string(line1), std::string(line2)};
    for (int i = 0; i < 2; ++i) {
        std::string& line = lines[i];
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
            line.pop_back();
        const std::string which = "line " + std::to_string(i + 1);
        // Whatever follows a blank after the 69 columns is a remark, as some lists add one.
        if (line.size() > kLineLength + 1 && (line[kLineLength] == ' ' || line[kLineLength] == '\t'))
            line.resize(kLineLength);
        if (line.size() != kLineLength)
            return Fail(which + ": " + std::to_string(line.size()) + " columns, not 69");
        if (line[0] != char('1' + i) || line[1] != ' ')
            return Fail(which + ": does not start with \"" + char('1' + i) + " \"");
        const char check = line[kLineLength - 1];
        const int sum = TwoLineChecksum(line);
        if (check < '0' || check > '9' || check - '0' != sum)
            return Fail(which + ": checksum " + std::string(1, check) + " does not match the line's " + std::to_string(sum));
    }
    const std::string_view l1 = lines[0], l2 = lines[1];

    ElementSet set;
    set.name = Trim(name);
    if (set.name.rfind("0 ", 0) == 0)
        set.name = Trim(std::string_view(set.name).substr(2));
    long long second = 0;
    if (!ParseCatalogNumber(Columns(l1, 3, 7), set.catalogNumber))
        return Fail("line 1: catalogue number \"" + std::string(Columns(l1, 3, 7)) + "\" is not a number");
    if (!ParseCatalogNumber(Columns(l2, 3, 7), second) || second != set.catalogNumber)
        return Fail("line 2: catalogue number \"" + std::string(Columns(l2, 3, 7)) + "\" is not line 1's");
    set.classification = l1[7] == ' ' ? 'U' : l1[7];
    // "98067A" as the OMM writes it: "1998-067A".
    set.designator = Trim(Columns(l1, 10, 17));
    if (set.designator.size() >= 6 && set.designator.find_first_not_of("0123456789") == 5) {
        const int launchYear = (set.designator[0] - '0') * 10 + (set.designator[1] - '0');
        set.designator = std::to_string(launchYear < 57 ? 2000 + launchYear : 1900 + launchYear) + "-" +
                         set.designator.substr(2);
    }

    int year = 0;
    double day = 0;
    if (!ParseInt(Columns(l1, 19, 20), year) || !ParseDouble(Columns(l1, 21, 32), day) || day < 1.0 || day >= 367.0)
        return Fail("line 1: epoch \"" + std::string(Columns(l1, 19, 32)) + "\" is not a year and day");
    year += year < 57 ? 2000 : 1900;
    set.epoch = static_cast<double>(DaysFrom1950(year)) + day;

    const struct {
        int line;
        std::size_t first, last;
        const char* what;
        double* value;
        bool assumed;
    } fields[] = {
        {1, 34, 43, "first derivative of mean motion", &set.meanMotionDot, false},
        {1, 45, 52, "second derivative of mean motion", &set.meanMotionDdot, true},
        {1, 54, 61, "B*", &set.bstar, true},
        {2, 9, 16, "inclination", &set.inclination, false},
        {2, 18, 25, "right ascension of the node", &set.raan, false},
        {2, 35, 42, "argument of perigee", &set.argPerigee, false},
        {2, 44, 51, "mean anomaly", &set.meanAnomaly, false},
        {2, 53, 63, "mean motion", &set.meanMotion, false},
    };
    for (const auto& f : fields) {
        const std::string_view text = Columns(f.line == 1 ? l1 : l2, f.first, f.last);
        const bool ok = f.assumed ? ParseAssumedDecimal(text, *f.value) : ParseDouble(text, *f.value);
        if (!ok)
            return Fail("line " + std::to_string(f.line) + ": " + f.what + " \"" + std::string(text) +
                        "\" is not a number");
    }
    const std::string_view ecc = Columns(l2, 27, 33);
    long long eccDigits = 0;
    if (Trim(ecc).size() != 7 || !ParseInt(ecc, eccDigits) || eccDigits < 0)
        return Fail("line 2: eccentricity \"" + std::string(ecc) + "\" is not seven digits");
    set.eccentricity = static_cast<double>(eccDigits) * 1.0e-7;
    if (!ParseInt(Columns(l1, 65, 68), set.elementNumber, true))
        return Fail("line 1: element set number \"" + std::string(Columns(l1, 65, 68)) + "\" is not a number");
    if (!ParseInt(Columns(l2, 64, 68), set.revolution, true))
        return Fail("line 2: revolution number \"" + std::string(Columns(l2, 64, 68)) + "\" is not a number");
    if (const auto checked = CheckElementValues(set); !checked)
        return Fail("line 2: " + checked.error());
    return set;
}

ElementFile ParseTwoLineFile(std::string_view text, std::string_view source)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(at, end - at));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }

    ElementFile file;
    const std::string prefix(source);
    const auto refuse = [&](std::size_t lineIndex, const std::string& why) {
        file.refused.push_back(prefix + ":" + std::to_string(lineIndex + 1) + ": " + why);
    };
    std::string name;
    std::size_t nameLine = 0;
    bool haveName = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (Trim(line).empty() || line[0] == '#')
            continue;
        if (line.rfind("1 ", 0) == 0) {
            if (i + 1 >= lines.size() || lines[i + 1].rfind("2 ", 0) != 0) {
                refuse(i + 1, "line 2 of the set is missing");
                haveName = false;
                continue;
            }
            auto set = ParseTwoLineSet(line, lines[i + 1], haveName ? name : std::string());
            if (set) {
                file.sets.push_back(std::move(*set));
            } else {
                // "line 2: ..." names the file's line.
                const std::size_t bad = set.error().rfind("line 2", 0) == 0 ? i + 1 : i;
                refuse(bad, set.error());
            }
            haveName = false;
            ++i;
            continue;
        }
        if (line.rfind("2 ", 0) == 0) {
            refuse(i, "line 1 of the set is missing");
            haveName = false;
            continue;
        }
        if (haveName)
            refuse(nameLine, "a name line without its set");
        name = line;
        nameLine = i;
        haveName = true;
    }
    if (haveName)
        refuse(nameLine, "a name line without its set");
    return file;
}

Result<double> ParseEpoch(std::string_view text)
{
    std::string t = Trim(text);
    const auto bad = [&] { return Fail("\"" + std::string(text) + "\" is not a UTC time like 2026-03-01T12:00:00Z"); };
    if (!t.empty() && (t.back() == 'Z' || t.back() == 'z'))
        t.pop_back();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    if (t.size() < 10 || t[4] != '-' || t[7] != '-')
        return bad();
    if (!ParseInt(std::string_view(t).substr(0, 4), year) || !ParseInt(std::string_view(t).substr(5, 2), month) ||
        !ParseInt(std::string_view(t).substr(8, 2), day))
        return bad();
    if (t.size() > 10) {
        if ((t[10] != 'T' && t[10] != ' ') || t.size() < 16 || t[13] != ':')
            return bad();
        if (!ParseInt(std::string_view(t).substr(11, 2), hour) || !ParseInt(std::string_view(t).substr(14, 2), minute))
            return bad();
        if (t.size() > 16) {
            if (t[16] != ':' || t.size() < 19 || !ParseDouble(std::string_view(t).substr(17), second) ||
                t[17] < '0' || t[17] > '9')
                return bad();
        }
    }
    static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (year < 1900 || year > 2200 || month < 1 || month > 12 || day < 1 ||
        day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 || second < 0 ||
        second >= 61)
        return bad();
    int dayOfYear = day;
    for (int m = 1; m < month; ++m)
        dayOfYear += kMonthDays[m - 1] + (m == 2 && leap ? 1 : 0);
    return static_cast<double>(DaysFrom1950(year)) + dayOfYear + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

const ElementSet* SetInForce(const std::vector<ElementSet>& sets, long long catalogNumber, double epoch)
{
    const ElementSet* latest = nullptr;
    const ElementSet* earliest = nullptr;
    for (const ElementSet& set : sets) {
        if (catalogNumber != 0 && set.catalogNumber != catalogNumber)
            continue;
        if (set.epoch <= epoch && (!latest || set.epoch > latest->epoch))
            latest = &set;
        if (!earliest || set.epoch < earliest->epoch)
            earliest = &set;
    }
    return latest ? latest : earliest;
}

}  // namespace nixa::orbit

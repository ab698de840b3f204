#include "orbit/omm.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QXmlStreamReader>

#include "decoder/files.h"

namespace nixa::orbit {
namespace {

// The catalogue's largest file (every object, as XML) is tens of megabytes.
constexpr std::uint64_t kMaxFileSize = 512ull * 1024 * 1024;

using Fields = std::map<std::string, std::string>;

std::string Trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t\r\n\"");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r\n\"");
    return std::string(s.substr(first, last - first + 1));
}

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

Result<double> Number(const Fields& fields, const char* key, bool required)
{
    const auto it = fields.find(key);
    if (it == fields.end() || it->second.empty()) {
        if (required)
            return Fail(std::string(key) + " is missing");
        return 0.0;
    }
    const QByteArray text = QByteArray::fromStdString(it->second);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok)
        return Fail(std::string(key) + " \"" + it->second + "\" is not a number");
    return value;
}

Result<ElementSet> FromFields(const Fields& fields)
{
    if (const auto theory = fields.find("MEAN_ELEMENT_THEORY");
        theory != fields.end() && Upper(theory->second) != "SGP4" && Upper(theory->second) != "SGP/SGP4")
        return Fail("MEAN_ELEMENT_THEORY " + theory->second + " is not SGP4");
    ElementSet set;
    if (const auto name = fields.find("OBJECT_NAME"); name != fields.end())
        set.name = name->second;
    if (const auto id = fields.find("OBJECT_ID"); id != fields.end())
        set.designator = id->second;
    if (const auto c = fields.find("CLASSIFICATION_TYPE"); c != fields.end() && !c->second.empty())
        set.classification = c->second[0];
    const auto epochText = fields.find("EPOCH");
    if (epochText == fields.end())
        return Fail("EPOCH is missing");
    const auto epoch = ParseEpoch(epochText->second);
    if (!epoch)
        return Fail("EPOCH " + epoch.error());
    set.epoch = *epoch;

    const struct {
        const char* key;
        double* value;
        bool required;
    } numbers[] = {
        {"MEAN_MOTION", &set.meanMotion, true},
        {"ECCENTRICITY", &set.eccentricity, true},
        {"INCLINATION", &set.inclination, true},
        {"RA_OF_ASC_NODE", &set.raan, true},
        {"ARG_OF_PERICENTER", &set.argPerigee, true},
        {"MEAN_ANOMALY", &set.meanAnomaly, true},
        {"BSTAR", &set.bstar, false},
        {"MEAN_MOTION_DOT", &set.meanMotionDot, false},
        {"MEAN_MOTION_DDOT", &set.meanMotionDdot, false},
    };
    for (const auto& n : numbers) {
        const auto value = Number(fields, n.key, n.required);
        if (!value)
            return value.failure();
        *n.value = *value;
    }
    const struct {
        const char* key;
        bool required;
    } whole[] = {{"NORAD_CAT_ID", true}, {"ELEMENT_SET_NO", false}, {"REV_AT_EPOCH", false}};
    long long values[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto it = fields.find(whole[i].key);
        if (it == fields.end() || it->second.empty()) {
            if (whole[i].required)
                return Fail(std::string(whole[i].key) + " is missing");
            continue;
        }
        bool ok = false;
        values[i] = QByteArray::fromStdString(it->second).toLongLong(&ok);
        if (!ok || values[i] < 0)
            return Fail(std::string(whole[i].key) + " \"" + it->second + "\" is not a whole number");
    }
    set.catalogNumber = values[0];
    set.elementNumber = static_cast<int>(values[1]);
    set.revolution = values[2];
    if (set.catalogNumber < 1)
        return Fail("NORAD_CAT_ID 0 is no catalogue number");
    if (const auto checked = CheckElementValues(set); !checked)
        return checked.failure();
    return set;
}

void Take(ElementFile& file, const Fields& fields, const std::string& where)
{
    auto set = FromFields(fields);
    if (set)
        file.sets.push_back(std::move(*set));
    else
        file.refused.push_back(where + ": " + set.error());
}

std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

void ParseKvn(std::string_view text, const std::string& source, ElementFile& file)
{
    Fields fields;
    std::size_t start = 0;
    const auto lines = Lines(text);
    const auto finish = [&] {
        if (!fields.empty())
            Take(file, fields, source + ":" + std::to_string(start + 1));
        fields.clear();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = Trim(lines[i]);
        if (line.empty() || line.rfind("COMMENT", 0) == 0)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            file.refused.push_back(source + ":" + std::to_string(i + 1) + ": not KEY = VALUE");
            continue;
        }
        const std::string key = Upper(Trim(line.substr(0, equals)));
        std::string value = Trim(line.substr(equals + 1));
        // Units may follow a value in brackets: "15.5 [rev/day]".
        if (const auto bracket = value.find(" ["); bracket != std::string::npos)
            value = Trim(value.substr(0, bracket));
        if (key == "CCSDS_OMM_VERS") {
            finish();
            start = i;
        }
        fields[key] = value;
    }
    finish();
}

void ParseXml(std::string_view text, const std::string& source, ElementFile& file)
{
    QXmlStreamReader xml(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
    Fields fields;
    qint64 start = 1;
    bool inOmm = false;
    QString element;  // the innermost one open, whose text is a value
    QString value;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            element = xml.name().toString();
            value.clear();
            if (element.compare(QLatin1String("omm"), Qt::CaseInsensitive) == 0) {
                fields.clear();
                inOmm = true;
                start = xml.lineNumber();
            }
        } else if (xml.isCharacters() && !element.isEmpty()) {
            value += xml.text();
        } else if (xml.isEndElement()) {
            const QString name = xml.name().toString();
            if (name.compare(QLatin1String("omm"), Qt::CaseInsensitive) == 0) {
                Take(file, fields, source + ":" + std::to_string(start));
                inOmm = false;
            } else if (inOmm && name == element) {
                fields[name.toUpper().toStdString()] = Trim(value.toStdString());
            }
            element.clear();
        }
    }
    if (xml.hasError())
        file.refused.push_back(source + ":" + std::to_string(xml.lineNumber()) + ": " +
                               xml.errorString().toStdString());
}

void ParseJson(std::string_view text, const std::string& source, ElementFile& file)
{
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), &error);
    if (doc.isNull()) {
        file.refused.push_back(source + ": not JSON: " + error.errorString().toStdString() + " at byte " +
                               std::to_string(error.offset));
        return;
    }
    QJsonArray messages;
    if (doc.isArray())
        messages = doc.array();
    else
        messages.append(doc.object());
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const std::string where = source + ": set " + std::to_string(i + 1);
        if (!messages[i].isObject()) {
            file.refused.push_back(where + ": not an object");
            continue;
        }
        Fields fields;
        const QJsonObject object = messages[i].toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QJsonValue v = it.value();
            std::string value;
            if (v.isString())
                value = v.toString().toStdString();
            else if (v.isDouble())
                value = QByteArray::number(v.toDouble(), 'g', 17).toStdString();
            fields[it.key().toUpper().toStdString()] = Trim(value);
        }
        Take(file, fields, where);
    }
}

// One CSV row; a quoted field may hold commas.
std::vector<std::string> CsvRow(std::string_view line)
{
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                cells.back() += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else if (c != '\r') {
            cells.back() += c;
        }
    }
    return cells;
}

void ParseCsv(std::string_view text, const std::string& source, ElementFile& file)
{
    const auto lines = Lines(text);
    std::vector<std::string> header;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (Trim(lines[i]).empty())
            continue;
        auto cells = CsvRow(lines[i]);
        if (header.empty()) {
            for (auto& cell : cells)
                header.push_back(Upper(Trim(cell)));
            continue;
        }
        const std::string where = source + ":" + std::to_string(i + 1);
        if (cells.size() != header.size()) {
            file.refused.push_back(where + ": " + std::to_string(cells.size()) + " fields, the header has " +
                                   std::to_string(header.size()));
            continue;
        }
        Fields fields;
        for (std::size_t k = 0; k < cells.size(); ++k)
            fields[header[k]] = Trim(cells[k]);
        Take(file, fields, where);
    }
}

}  // namespace

ElementFormat DetectElementFormat(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (first == std::string_view::npos)
        return ElementFormat::TwoLine;
    if (text[first] == '<')
        return ElementFormat::OmmXml;
    if (text[first] == '[' || text[first] == '{')
        return ElementFormat::OmmJson;
    const std::string_view head = text.substr(first, text.find('\n', first) - first);
    if (head.find("CCSDS_OMM_VERS") != std::string_view::npos)
        return ElementFormat::OmmKvn;
    if (head.find(',') != std::string_view::npos &&
        (head.find("NORAD_CAT_ID") != std::string_view::npos || head.find("MEAN_MOTION") != std::string_view::npos))
        return ElementFormat::OmmCsv;
    return ElementFormat::TwoLine;
}

ElementFile ParseOmm(std::string_view text, ElementFormat format, std::string_view source)
{
    ElementFile file;
    const std::string where(source);
    switch (format) {
    case ElementFormat::OmmKvn: ParseKvn(text, where, file); break;
    case ElementFormat::OmmXml: ParseXml(text, where, file); break;
    case ElementFormat::OmmJson: ParseJson(text, where, file); break;
    case ElementFormat::OmmCsv: ParseCsv(text, where, file); break;
    case ElementFormat::TwoLine: return ParseTwoLineFile(text, source);
    }
    return file;
}

ElementFile ParseElementText(std::string_view text, std::string_view source)
{
    // A byte-order mark is no part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return ParseOmm(text, DetectElementFormat(text), source);
}

Result<ElementFile> ReadElementFile(const std::string& path)
{
    std::string text;
    const ChunkedRead read = ReadFileInChunks(
        path, 1 << 16, [&](const std::uint8_t* bytes, std::size_t length) { text.append(reinterpret_cast<const char*>(bytes), length); },
        FileKinds::RegularOnly, kMaxFileSize);
    if (!read.opened || read.error != 0) {
        const int error = read.error ? read.error : EIO;
        return Fail(path + " could not be read: " + std::strerror(error));
    }
    return ParseElementText(text, path);
}

}  // namespace nixa::orbit

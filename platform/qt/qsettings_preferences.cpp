/*
 * Keeps the user's preferences in a JSON file through QSettings. A custom format's reader and
 * writer map JSON values to typed QVariants and back, with dates stored as a one-member {"$date":
 * ...} object. When the file does not parse as a whole, the reader salvages the top-level members
 * that parse alone, and the constructor marks the file unreadable. The first setValue or remove
 * then copies it aside before sync writes the salvaged content over it. Every access takes mutex_.
 */
#include "platform/qt/qsettings_preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

#include "support/diagnostic_log.h"

namespace brontel::platform {

namespace {

constexpr auto kDateMember = "$date";

// Every JSON number becomes a double, so 3 reads back as 3.0. An object whose only member is
// "$date", holding a valid ISO date, becomes a QDateTime; any other object becomes a map, and null
// an invalid QVariant.
QVariant fromJson(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Bool:
            return v.toBool();
        case QJsonValue::Double:
            return v.toDouble();
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Array: {
            QVariantList list;
            for (const auto& item : v.toArray()) list.push_back(fromJson(item));
            return list;
        }
        case QJsonValue::Object: {
            const auto obj = v.toObject();
            if (obj.size() == 1 && obj.contains(kDateMember)) {
                auto date =
                    QDateTime::fromString(obj.value(kDateMember).toString(), Qt::ISODateWithMs);
                if (date.isValid()) return date;
            }
            return obj.toVariantMap();
        }
        default:
            return {};
    }
}

QJsonValue toJson(const QVariant& v) {
    // Integer types go out as doubles to match fromJson, and dates go out in UTC with
    // milliseconds. Other types fall to Qt's own conversion.
    switch (v.typeId()) {
        case QMetaType::Bool:
            return v.toBool();
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return v.toDouble();
        case QMetaType::QString:
            return v.toString();
        case QMetaType::QDateTime:
            return QJsonObject{{kDateMember, v.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
        case QMetaType::QVariantList: {
            QJsonArray arr;
            for (const auto& item : v.toList()) arr.push_back(toJson(item));
            return arr;
        }
        default:
            return QJsonValue::fromVariant(v);
    }
}

// The file as a whole is a JSON object (or empty).
bool parsesWhole(const QByteArray& bytes, QJsonObject* out = nullptr) {
    // A blank file counts as whole and leaves out untouched, so a new store starts empty instead
    // of being treated as damaged.
    if (bytes.trimmed().isEmpty()) return true;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return false;
    if (out) *out = doc.object();
    return true;
}

// The end of the JSON string that opens at `at` (just past its closing quote), or -1.
qsizetype stringEnd(const QByteArray& bytes, qsizetype at) {
    // The byte after a backslash is skipped, so an escaped quote does not end the string; an
    // unterminated string gives -1.
    for (qsizetype i = at + 1; i < bytes.size(); ++i) {
        if (bytes[i] == '\\') {
            ++i;
        } else if (bytes[i] == '"') {
            return i + 1;
        }
    }
    return -1;
}

// Every top-level member of a damaged object that reads on its own: one error (a trailing comma
// from a hand edit, a number beyond the double range) costs that member, not the whole file.
QJsonObject salvageMembers(const QByteArray& bytes) {
    // Example: {"a": 1, "b": [2,], "c": } keeps "a" from {"a": 1}. It keeps "b" from {"b": [2,]}
    // repaired to {"b": [2]}, and drops "c" since {"c": } does not parse. A later member with the
    // same key replaces an earlier one.
    QJsonObject out;
    qsizetype i = bytes.indexOf('{');
    if (i < 0) return out;
    ++i;
    while (i < bytes.size()) {
        // The key.
        const qsizetype keyStart = bytes.indexOf('"', i);
        if (keyStart < 0) break;
        const qsizetype keyEnd = stringEnd(bytes, keyStart);
        if (keyEnd < 0) break;
        qsizetype colon = keyEnd;
        while (colon < bytes.size() && QChar::isSpace(static_cast<uchar>(bytes[colon]))) ++colon;
        // A string not followed by a colon is not a key, such as a value left after a lost member,
        // so the scan resumes past it.
        if (colon >= bytes.size() || bytes[colon] != ':') {
            i = keyEnd;
            continue;
        }
        // The value: up to the next comma or closing brace at this level, outside strings.
        qsizetype end = colon + 1;
        int depth = 0;
        // depth tracks nested brackets, so commas inside [2, 3] or {"x": 1, "y": 2} do not end the
        // value.
        while (end < bytes.size()) {
            const char c = bytes[end];
            if (c == '"') {
                end = stringEnd(bytes, end);
                if (end < 0) break;
                continue;
            }
            if (c == '[' || c == '{') ++depth;
            if (c == ']' || c == '}') {
                if (depth == 0) break;
                --depth;
            }
            if (c == ',' && depth == 0) break;
            ++end;
        }
        if (end < 0) break;
        QByteArray member = "{" + bytes.mid(keyStart, end - keyStart) + "}";
        // A trailing comma inside an array or object value is forgiven too.
        member.replace(QByteArrayLiteral(",]"), "]");
        QJsonObject one;
        if (parsesWhole(member, &one)) {
            for (auto it = one.begin(); it != one.end(); ++it) out.insert(it.key(), it.value());
        }
        // The object's closing brace, or the end of the input, ends the scan; otherwise the next
        // key is searched after the comma.
        if (end >= bytes.size() || bytes[end] == '}') break;
        i = end + 1;
    }
    return out;
}

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const auto bytes = device.readAll();
    QJsonObject obj;
    // A damaged file still gives what can be read; it is kept aside before anything is written
    // over it (QSettingsPreferences).
    if (!parsesWhole(bytes, &obj)) obj = salvageMembers(bytes);
    // Always reports success, so QSettings records no format error for a salvaged file.
    for (auto it = obj.begin(); it != obj.end(); ++it) map.insert(it.key(), fromJson(it.value()));
    return true;
}

// The file exists and does not read as a whole.
bool isUnreadable(const QString& path) {
    QFile file(path);
    // A missing file, or one that cannot be opened, is not counted as unreadable: there is nothing
    // to keep aside.
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return false;
    return !parsesWhole(file.readAll());
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject obj;
    for (auto it = map.begin(); it != map.end(); ++it) obj.insert(it.key(), toJson(it.value()));
    return device.write(QJsonDocument(obj).toJson(QJsonDocument::Indented)) >= 0;
}

QString qkey(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

// Registered once, on first call, through a function-local static; both constructors go through it
// and share one format id.
QSettings::Format QSettingsPreferences::jsonFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat("json", readJson, writeJson, Qt::CaseSensitive);
    return format;
}

QSettingsPreferences::QSettingsPreferences()
    : settings_(
          std::make_unique<QSettings>(jsonFormat(), QSettings::UserScope, "Brontel", "Brontel")) {
    unreadableFile_ = isUnreadable(settings_->fileName());
}

QSettingsPreferences::QSettingsPreferences(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, jsonFormat())) {
    unreadableFile_ = isUnreadable(settings_->fileName());
}

void QSettingsPreferences::keepUnreadableFileAside() {
    QString kept;
    {
        std::lock_guard lock(mutex_);
        // The flag is cleared under the lock before copying, so only one caller copies. A failed
        // copy is not retried; it is only reported below.
        if (!unreadableFile_) return;
        unreadableFile_ = false;
        // The next write replaces the file with what could be read: the original goes aside
        // first, under a dated name beside it, so a hand edit gone wrong loses nothing.
        const QFileInfo info(settings_->fileName());
        const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
        const QString base = info.completeBaseName() + ".unreadable-" + stamp;
        QString candidate = info.dir().filePath(base + "." + info.suffix());
        // Names go on to -2, -3 and so on until a free one is found, so a copy kept earlier in the
        // same second is not overwritten.
        for (int n = 2; QFile::exists(candidate); ++n) {
            candidate = info.dir().filePath(base + "-" + QString::number(n) + "." + info.suffix());
        }
        if (QFile::copy(info.filePath(), candidate)) kept = candidate;
    }
    // Outside the lock: the log reads this store.
    support::DiagnosticLog::mark(
        kept.isEmpty() ? std::string("PRÉFÉRENCES : fichier illisible, copie de côté impossible")
                       : "PRÉFÉRENCES : fichier illisible gardé de côté sous " +
                             kept.toStdString() + " ; les réglages lisibles sont repris");
}

QString QSettingsPreferences::fileName() const {
    std::lock_guard lock(mutex_);
    return settings_->fileName();
}

std::optional<base::PreferenceValue> QSettingsPreferences::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(qkey(key));
    // An absent key gives nullopt, while a present key of an unsupported type gives ForeignValue,
    // so callers can tell the two apart.
    if (!v.isValid()) return std::nullopt;
    switch (v.typeId()) {
        case QMetaType::Bool:
            return base::PreferenceValue(v.toBool());
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return base::PreferenceValue(v.toDouble());
        case QMetaType::QString:
            return base::PreferenceValue(v.toString().toStdString());
        case QMetaType::QDateTime: {
            const auto ms = v.toDateTime().toMSecsSinceEpoch();
            return base::PreferenceValue(base::WallTime(std::chrono::milliseconds(ms)));
        }
        case QMetaType::QVariantList: {
            std::vector<double> out;
            for (const auto& item : v.toList()) {
                // Only an array made wholly of numbers is an array of doubles.
                const auto t = item.typeId();
                // Any non-number element turns the whole list into ForeignValue, e.g. [1, "x"] is
                // not read as [1].
                if (t != QMetaType::Double && t != QMetaType::Int && t != QMetaType::LongLong &&
                    t != QMetaType::Float)
                    return base::PreferenceValue(base::ForeignValue{});
                out.push_back(item.toDouble());
            }
            return base::PreferenceValue(std::move(out));
        }
        default:
            return base::PreferenceValue(base::ForeignValue{});
    }
}

void QSettingsPreferences::setValue(std::string_view key, base::PreferenceValue value) {
    // ForeignValue is written as an empty object. The last branch takes the time point and writes
    // it as a UTC date to the millisecond.
    QVariant v = std::visit(
        [](auto&& x) -> QVariant {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double>) {
                return QVariant(x);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return QString::fromStdString(x);
            } else if constexpr (std::is_same_v<T, std::vector<double>>) {
                QVariantList list;
                for (double d : x) list.push_back(d);
                return list;
            } else if constexpr (std::is_same_v<T, base::ForeignValue>) {
                return QVariantMap{};
            } else {
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(x.time_since_epoch());
                return QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC);
            }
        },
        value);
    // Called before taking mutex_, which it locks itself; the copy must exist before sync below
    // replaces the file.
    keepUnreadableFileAside();
    std::lock_guard lock(mutex_);
    settings_->setValue(qkey(key), v);
    settings_->sync();
}

void QSettingsPreferences::remove(std::string_view key) {
    // Same order as setValue: the damaged file goes aside before this removal rewrites it.
    keepUnreadableFileAside();
    std::lock_guard lock(mutex_);
    settings_->remove(qkey(key));
    settings_->sync();
}

std::vector<std::string> QSettingsPreferences::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& k : settings_->allKeys()) out.push_back(k.toStdString());
    return out;
}

}  // namespace brontel::platform

#include "platform/qt/qsettings_preferences.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

namespace brontel::platform {

namespace {

constexpr auto kDateMember = "$date";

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
                auto date = QDateTime::fromString(obj.value(kDateMember).toString(), Qt::ISODateWithMs);
                if (date.isValid()) return date;
            }
            return obj.toVariantMap();
        }
        default:
            return {};
    }
}

QJsonValue toJson(const QVariant& v) {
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

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const auto bytes = device.readAll();
    if (bytes.trimmed().isEmpty()) return true;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return false;
    const auto obj = doc.object();
    for (auto it = obj.begin(); it != obj.end(); ++it) map.insert(it.key(), fromJson(it.value()));
    return true;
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

QSettings::Format QSettingsPreferences::jsonFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat("json", readJson, writeJson, Qt::CaseSensitive);
    return format;
}

QSettingsPreferences::QSettingsPreferences()
    : settings_(std::make_unique<QSettings>(jsonFormat(), QSettings::UserScope, "Brontel",
                                            "Brontel")) {}

QSettingsPreferences::QSettingsPreferences(const QString& filePath)
    : settings_(std::make_unique<QSettings>(filePath, jsonFormat())) {}

QString QSettingsPreferences::fileName() const {
    std::lock_guard lock(mutex_);
    return settings_->fileName();
}

std::optional<base::PreferenceValue> QSettingsPreferences::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(qkey(key));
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
    std::lock_guard lock(mutex_);
    settings_->setValue(qkey(key), v);
    settings_->sync();
}

void QSettingsPreferences::remove(std::string_view key) {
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

#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <mutex>

#include "base/preferences.h"

namespace brontel::platform {

// The user's preference store on QSettings. Values keep their type (the file is JSON:
// Booleans, numbers, texts, arrays of numbers, and dates as {"$date": ISO-8601}), so a key of the
// wrong type can be told from an absent one. Thread-safe; every write is flushed at once.
class QSettingsPreferences final : public base::Preferences {
  public:
    // The store of this user for this program (~/.config/Brontel/Brontel.json on Linux).
    QSettingsPreferences();
    // A store in the given file, for tests and tools.
    explicit QSettingsPreferences(const QString& filePath);

    std::optional<base::PreferenceValue> value(std::string_view key) const override;
    void setValue(std::string_view key, base::PreferenceValue value) override;
    void remove(std::string_view key) override;
    std::vector<std::string> keys() const override;

    QString fileName() const;
    static QSettings::Format jsonFormat();

  private:
    // Before the first write over a file that did not read as a whole: a dated copy beside it.
    void keepUnreadableFileAside();

    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    // The file did not read as a whole (its readable members were taken) and is not kept aside yet.
    bool unreadableFile_ = false;
};

}  // namespace brontel::platform

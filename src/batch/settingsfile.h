#pragma once

#include <QByteArrayView>
#include <QLocale>
#include <QString>
#include <QStringList>

#include "viewfetch.h"

#include <chrono>
#include <optional>

namespace mirelo {

class BatchEngine;
struct FetchRequest;

// "Mozilla/5.0 (...) Mirelo/<version> ...": what browsers send, and the
// program's own name and version.
QString defaultUserAgent();
// The Accept-Language a browser of that locale sends: "zh-CN,zh;q=0.9" for
// zh_CN; the language alone when the locale has no country; "en" for the C
// locale.
QString acceptLanguageFor(const QLocale &locale);

// What the user set for the window and mirelo-batch: the settings file's
// keys (how pages are fetched, the history, the watch words), each also an
// option of mirelo-batch.
struct Settings final
{
    QString userAgent = defaultUserAgent();
    QString acceptLanguage = acceptLanguageFor(QLocale::system());
    // nullopt: the system's (the environment's http_proxy, https_proxy and
    // no_proxy); empty: none; otherwise the proxy's URL.
    std::optional<QString> proxy;
    bool insecure = false; // accept TLS certificates that fail verification
    std::chrono::milliseconds timeout{10000}; // of each attempt
    int retries = 0;
    int jobs = 16;
    int perHost = 6;
    // Where batches are kept: empty for the default history file, "none"
    // for none, otherwise the file's path.
    QString history;
    // How much of the history each batch's end keeps of its addresses:
    // their latest records, of the last days; 0 sets no such bound.
    int historyKeepRuns = 100;
    int historyKeepDays = 365;
    // The words whose appearance in a page flags it: a comma list; empty
    // for the default list, "none" for none (watchwords.h).
    QString watchWords;
    // Words watched for besides those: a comma list.
    QString watchWordsAdd;
    // The views each address is fetched as, the browser first, and what
    // the others send.
    QList<View> views = defaultViews();
    QString spiderUserAgent = QString::fromLatin1(defaultSpiderUserAgent());
    QString mobileUserAgent = QString::fromLatin1(defaultMobileUserAgent());
    QString searchUserAgent; // empty: user_agent
    QString searchReferer = defaultSearchReferer(); // "{host}" for the address's host
    // Where mirelo-batch sends its alerts: webhook URLs and mailto:
    // addresses, separated by commas or spaces, read by mirelo-batch.
    QString alerts;
};

// The keys, as written in the file: user_agent, accept_language, proxy,
// insecure, timeout, retries, jobs, per_host, history, history_keep_runs,
// history_keep_days, watch_words, watch_words_add, views, spider_user_agent,
// mobile_user_agent, search_user_agent, search_referer, alerts. The
// command-line option of a key is the key with
// "-" for "_".
QStringList settingKeys();

// Sets one setting from its text. Returns why the text cannot be used, in
// Chinese, to follow the key and the quoted value ("不是 0 到 10 之间的整数"),
// or nothing. An empty text keeps the setting as it is; "~/" at the start
// of history is the home directory.
std::optional<QString> setSetting(Settings &settings, const QString &key, const QString &text);

struct SettingsRead final
{
    Settings settings;    // a default wherever the file has no usable value
    QStringList problems; // each names the file, and the key and value at fault
};

// Reads the settings of an INI file's text (see readIniText); each problem,
// in Chinese, begins with name (the file's path) and the line. Every value
// is text or a number, so a value in QSettings' serialised form
// (@Variant(...), @ByteArray(...)) is a bad value. A key given twice is
// named and keeps its default; so is a line that is not UTF-8 or holds a
// NUL.
SettingsRead readSettings(QByteArrayView text, const QString &name);
// Reads a settings file: a missing one gives the defaults; anything but a
// regular file (a FIFO, a device, a directory) is refused at once, without
// waiting for it, and so is one larger than a settings file can sensibly be.
SettingsRead readSettingsFile(const QString &path);
// The user's settings file: Mirelo/mirelo.conf in the configuration
// directory ($XDG_CONFIG_HOME, by default ~/.config).
QString settingsPath();
SettingsRead readSettingsFile();

// The request every fetch of the engine starts from, and its limits.
void applySettings(const Settings &settings, FetchRequest &request);
ViewSetup viewSetup(const Settings &settings);
void applySettings(const Settings &settings, BatchEngine &engine);

} // namespace mirelo

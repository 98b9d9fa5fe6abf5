/*
 * Reads the program's settings file, checks each value and turns the result into fetch, view and
 * watch-word setup for the batch engine. readSettingsFile() opens the file without blocking and
 * refuses anything but a regular file of up to 64 KiB. It passes the bytes to readSettings(),
 * which splits them with readIniText() and runs each known key through its setter from keys().
 * Every fault, unknown key, repeated key and refused value goes into one problem list ordered by
 * line. Values that fail keep their defaults, and applySettings() then copies the settings onto a
 * FetchRequest or a BatchEngine.
 */
#include "settingsfile.h"

#include "batchengine.h"
#include "inifile.h"
#include "watchwords.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

using Setter = std::optional<QString> (*)(Settings &, const QString &);

// A few lines of text; anything much larger is not a settings file.
constexpr qint64 MaxSettingsFileBytes = 64 * 1024;

// Accepts an int within [low, high] inclusive; text that toInt cannot read, such as "3.0", gives
// nullopt.
std::optional<int> wholeNumber(const QString &text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        return std::nullopt;
    return value;
}

QString wholeNumberRange(int low, int high)
{
    return u"不是 %1 到 %2 之间的整数"_s.arg(low).arg(high);
}

bool isPrintableAscii(const QString &text)
{
    // Only space through tilde passes, so tabs, line breaks and Chinese text are refused; an empty
    // text passes.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

std::optional<QString> setUserAgent(Settings &settings, const QString &text)
{
    if (!isPrintableAscii(text))
        return u"不是可打印的 ASCII 文本"_s;
    settings.userAgent = text;
    return std::nullopt;
}

std::optional<QString> setAcceptLanguage(Settings &settings, const QString &text)
{
    // Language tags, each perhaps with a weight: "zh-CN,zh;q=0.9". Spaces and
    // tabs only between them: a line break would end the header early.
    static const QRegularExpression list(uR"(^[ \t]*[A-Za-z0-9*-]+([ \t]*;[ \t]*q=[0-9.]+)?([ \t]*,[ \t]*[A-Za-z0-9*-]+([ \t]*;[ \t]*q=[0-9.]+)?)*[ \t]*$)"_s);
    if (!list.match(text).hasMatch())
        return u"不是语言标签的列表，例如 \"zh-CN,zh;q=0.9\""_s;
    // Leading and trailing blanks, which the pattern allows, are trimmed before storing.
    settings.acceptLanguage = text.trimmed();
    return std::nullopt;
}

std::optional<QString> setProxy(Settings &settings, const QString &text)
{
    // "system" leaves proxy without a value and "none" gives it an empty string, so the two stay
    // distinguishable.
    if (text == u"system") {
        settings.proxy.reset();
        return std::nullopt;
    }
    if (text == u"none") {
        settings.proxy = QString();
        return std::nullopt;
    }
    static const QStringList schemes{u"http"_s, u"https"_s, u"socks4"_s, u"socks4a"_s, u"socks5"_s, u"socks5h"_s};
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !schemes.contains(url.scheme()) || url.host().isEmpty()
        || !(url.path().isEmpty() || url.path() == u"/") || url.hasQuery() || url.hasFragment())
        return u"不是 \"system\"、\"none\" 或代理地址，例如 http://HOST:PORT 或 socks5://HOST:PORT"_s;
    settings.proxy = text;
    return std::nullopt;
}

std::optional<QString> setInsecure(Settings &settings, const QString &text)
{
    static const QStringList yes{u"true"_s, u"yes"_s, u"on"_s, u"1"_s};
    static const QStringList no{u"false"_s, u"no"_s, u"off"_s, u"0"_s};
    if (yes.contains(text, Qt::CaseInsensitive))
        settings.insecure = true;
    else if (no.contains(text, Qt::CaseInsensitive))
        settings.insecure = false;
    else
        return u"不是 true 或 false"_s;
    return std::nullopt;
}

std::optional<QString> setTimeout(Settings &settings, const QString &text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // Written as a negated range so that NaN, for which every comparison is false, is refused;
    // "2.5" is stored as 2500 ms.
    if (!ok || !(seconds >= 1 && seconds <= 600))
        return u"不是 1 到 600 之间的秒数"_s;
    settings.timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
    return std::nullopt;
}

std::optional<QString> setRetries(Settings &settings, const QString &text)
{
    const std::optional<int> value = wholeNumber(text, 0, 10);
    if (!value)
        return wholeNumberRange(0, 10);
    settings.retries = *value;
    return std::nullopt;
}

std::optional<QString> setJobs(Settings &settings, const QString &text)
{
    const std::optional<int> value = wholeNumber(text, 1, 256);
    if (!value)
        return wholeNumberRange(1, 256);
    settings.jobs = *value;
    return std::nullopt;
}

std::optional<QString> setPerHost(Settings &settings, const QString &text)
{
    const std::optional<int> value = wholeNumber(text, 1, 256);
    if (!value)
        return wholeNumberRange(1, 256);
    settings.perHost = *value;
    return std::nullopt;
}

// "~/runs" becomes QDir::homePath() plus "/runs": sliced(1) drops only the tilde, so the slash is
// kept.
std::optional<QString> setHistory(Settings &settings, const QString &text)
{
    // As a shell would: "~/" is the home directory. Another "~" (~user/)
    // would otherwise make a directory named so in the current one.
    if (text.startsWith(u"~/"))
        settings.history = QDir::homePath() + QStringView(text).sliced(1);
    else if (text.startsWith(u'~'))
        return u"以 \"~\" 开头，但只有 \"~/\" 表示主目录：请写出完整路径"_s;
    else
        settings.history = text;
    return std::nullopt;
}

std::optional<QString> setHistoryKeepRuns(Settings &settings, const QString &text)
{
    const std::optional<int> value = wholeNumber(text, 0, 100000);
    if (!value)
        return wholeNumberRange(0, 100000);
    settings.historyKeepRuns = *value;
    return std::nullopt;
}

std::optional<QString> setHistoryKeepDays(Settings &settings, const QString &text)
{
    const std::optional<int> value = wholeNumber(text, 0, 100000);
    if (!value)
        return wholeNumberRange(0, 100000);
    settings.historyKeepDays = *value;
    return std::nullopt;
}

std::optional<QString> setWatchWords(Settings &settings, const QString &text)
{
    settings.watchWords = text;
    return std::nullopt;
}

std::optional<QString> setWatchWordsAdd(Settings &settings, const QString &text)
{
    settings.watchWordsAdd = text;
    return std::nullopt;
}

// The reason for a refusal comes from parseViews through error; settings.views is replaced only
// when parsing succeeds.
std::optional<QString> setViews(Settings &settings, const QString &text)
{
    QString error;
    const std::optional<QList<View>> views = parseViews(text, &error);
    if (!views)
        return error;
    settings.views = *views;
    return std::nullopt;
}

// Shared by the three extra user agents and the referer; the value is stored only when every
// character is printable ASCII.
std::optional<QString> setAsciiText(QString &setting, const QString &text)
{
    if (!isPrintableAscii(text))
        return u"不是可打印的 ASCII 文本"_s;
    setting = text;
    return std::nullopt;
}

std::optional<QString> setSpiderUserAgent(Settings &settings, const QString &text)
{
    return setAsciiText(settings.spiderUserAgent, text);
}

std::optional<QString> setMobileUserAgent(Settings &settings, const QString &text)
{
    return setAsciiText(settings.mobileUserAgent, text);
}

std::optional<QString> setSearchUserAgent(Settings &settings, const QString &text)
{
    return setAsciiText(settings.searchUserAgent, text);
}

std::optional<QString> setSearchReferer(Settings &settings, const QString &text)
{
    const QUrl url(QString(text).replace(u"{host}"_s, u"example.com"_s), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
        return u"不是 http 或 https 网址（可用 {host} 代表所查网址的主机）"_s;
    return setAsciiText(settings.searchReferer, text);
}

std::optional<QString> setAlerts(Settings &settings, const QString &text)
{
    settings.alerts = text;
    return std::nullopt;
}

struct Key final
{
    QString name;
    Setter set;
};

// NotKeyValue, and any kind the switch does not list, fall through to the "key = value" message.
QString faultText(IniFault::Kind kind)
{
    switch (kind) {
    case IniFault::NotUtf8:
        return u"不是 UTF-8 文本（设置文件须以 UTF-8 保存）"_s;
    case IniFault::HoldsNul:
        return u"含有空字符（NUL）"_s;
    case IniFault::NotKeyValue:
        break;
    }
    return u"不是 \"键 = 值\" 形式的行（注释行以 \";\" 或 \"#\" 开头；值放在双引号中时，引号后不能再有文字）"_s;
}

const QList<Key> &keys()
{
    // Built once on first use; this order is the order settingKeys() returns and unknown-key
    // messages list.
    static const QList<Key> all{
        {u"user_agent"_s, &setUserAgent}, {u"accept_language"_s, &setAcceptLanguage},
        {u"proxy"_s, &setProxy},          {u"insecure"_s, &setInsecure},
        {u"timeout"_s, &setTimeout},      {u"retries"_s, &setRetries},
        {u"jobs"_s, &setJobs},            {u"per_host"_s, &setPerHost},
        {u"history"_s, &setHistory},
        {u"history_keep_runs"_s, &setHistoryKeepRuns},
        {u"history_keep_days"_s, &setHistoryKeepDays},
        {u"watch_words"_s, &setWatchWords},
        {u"watch_words_add"_s, &setWatchWordsAdd},
        {u"views"_s, &setViews},
        {u"spider_user_agent"_s, &setSpiderUserAgent},
        {u"mobile_user_agent"_s, &setMobileUserAgent},
        {u"search_user_agent"_s, &setSearchUserAgent},
        {u"search_referer"_s, &setSearchReferer},
        {u"alerts"_s, &setAlerts},
    };
    return all;
}

} // namespace

QString defaultUserAgent()
{
    return u"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Mirelo/"_s
            + QStringLiteral(MIRELO_VERSION) + u" Safari/537.36"_s;
}

QString acceptLanguageFor(const QLocale &locale)
{
    // The C locale and an unknown language fall back to "en". Chinese in China gives
    // "zh-CN,zh;q=0.9", and a language with no territory gives just its code.
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return u"en"_s;
    const QString language = QLocale::languageToCode(locale.language());
    const QLocale::Territory territory = locale.territory();
    if (territory == QLocale::AnyTerritory || territory == QLocale::World)
        return language;
    return language + u'-' + QLocale::territoryToCode(territory) + u',' + language + u";q=0.9"_s;
}

QStringList settingKeys()
{
    QStringList names;
    for (const Key &key : keys())
        names << key.name;
    return names;
}

std::optional<QString> setSetting(Settings &settings, const QString &key, const QString &text)
{
    const auto found = std::find_if(keys().cbegin(), keys().cend(), [&](const Key &k) { return k.name == key; });
    // An unknown key is a caller's mistake: debug builds stop here, release builds return a
    // refusal.
    Q_ASSERT(found != keys().cend());
    if (found == keys().cend())
        return u"不是设置的键"_s;
    // An empty value keeps the default without a problem, so "jobs =" is allowed.
    if (text.isEmpty())
        return std::nullopt;
    return found->set(settings, text);
}

SettingsRead readSettings(QByteArrayView text, const QString &name)
{
    SettingsRead read;
    const IniText ini = readIniText(text);
    // Problems are kept with their line so that INI faults and value problems can be merged in
    // file order below.
    QList<std::pair<int, QString>> problems; // by line
    for (const IniFault &fault : ini.faults)
        problems.append({fault.line, faultText(fault.kind)});
    const QStringList known = settingKeys();
    QHash<QString, int> firstLine; // of each key
    QSet<QString> repeated;
    // First pass: note where each key first appears and which keys appear more than once, before
    // any value is applied.
    for (const IniValue &value : ini.values) {
        if (firstLine.contains(value.key))
            repeated.insert(value.key);
        else
            firstLine.insert(value.key, value.line);
    }
    for (const IniValue &value : ini.values) {
        // Unknown keys are reported with every known key listed, and their values are not checked.
        if (!known.contains(value.key)) {
            problems.append({value.line, u"未知的键 \"%1\"（可用的键：%2）"_s.arg(value.key, known.join(u", "_s))});
            continue;
        }
        const int first = firstLine.value(value.key);
        // Every occurrence after the first is reported with the first one's line.
        if (value.line != first)
            problems.append({value.line, u"%1 重复出现（第 %2 行已给出）"_s.arg(value.key).arg(first)});
        // A key given twice keeps its default; each of its values is still
        // checked.
        Settings scratch;
        Settings &target = repeated.contains(value.key) ? scratch : read.settings;
        // QSettings would unpack these into any type, at any size it claims.
        const std::optional<QString> problem = value.value.startsWith(u'@')
                ? std::optional(u"是序列化的值（@...），不是文本或数字"_s)
                : setSetting(target, value.key, value.value);
        if (problem)
            problems.append({value.line, u"%1 = \"%2\"：%3"_s.arg(value.key, value.value, *problem)});
    }
    // Stable, so problems sharing a line keep the order they were added in.
    std::stable_sort(problems.begin(), problems.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[line, problem] : problems)
        read.problems << u"%1:%2: %3"_s.arg(name, QString::number(line), problem);
    return read;
}

SettingsRead readSettingsFile(const QString &path)
{
    // Opened without waiting, so that a FIFO cannot hold the program up, and
    // looked at before anything is read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // A missing file is not a problem: ENOENT returns an empty SettingsRead, meaning defaults and
    // no problems. Every other failure is reported with the system's reason.
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        return {{}, {path + u" 无法读取："_s + QString::fromLocal8Bit(std::strerror(errno))}};
    }
    QFile file;
    // The QFile takes over the descriptor and closes it when it goes out of scope, so each early
    // return below releases it.
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat status = {};
    // Directories, FIFOs and devices are refused here, before any byte is read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return {{}, {path + u" 不是普通文件"_s}};
    // Only a size over 65536 bytes is refused: 65537 is, 65536 is not.
    if (status.st_size > MaxSettingsFileBytes)
        return {{}, {path + u" 大于 %1 KiB，不是设置文件"_s.arg(MaxSettingsFileBytes / 1024)}};
    // The read is capped, so a file that grew after fstat still gives at most one byte over the
    // limit.
    const QByteArray text = file.read(MaxSettingsFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, {path + u" 无法读取："_s + file.errorString()}};
    return readSettings(text, path);
}

QString settingsPath()
{
    // Mirelo/mirelo.conf under the generic configuration directory, such as ~/.config on Linux.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(u"Mirelo/mirelo.conf"_s);
}

SettingsRead readSettingsFile()
{
    return readSettingsFile(settingsPath());
}

void applySettings(const Settings &settings, FetchRequest &request)
{
    // userAgent is printable ASCII when set from the file, so toLatin1 keeps it byte for byte.
    request.userAgent = settings.userAgent.toLatin1();
    request.acceptLanguage = settings.acceptLanguage.toLatin1();
    request.proxy = settings.proxy;
    request.insecure = settings.insecure;
    request.timeout = settings.timeout;
    request.retries = settings.retries;
}

ViewSetup viewSetup(const Settings &settings)
{
    ViewSetup setup;
    setup.views = settings.views;
    setup.spiderUserAgent = settings.spiderUserAgent.toLatin1();
    setup.mobileUserAgent = settings.mobileUserAgent.toLatin1();
    setup.searchUserAgent = settings.searchUserAgent.toLatin1();
    setup.searchReferer = settings.searchReferer;
    return setup;
}

void applySettings(const Settings &settings, BatchEngine &engine)
{
    // Views go first. Then the engine's request is copied, changed and set back, so fields the
    // settings do not cover keep their current values.
    engine.setViews(viewSetup(settings));
    FetchRequest request = engine.fetchRequest();
    applySettings(settings, request);
    engine.setFetchRequest(request);
    engine.setMaxInFlight(settings.jobs);
    engine.setMaxPerHost(settings.perHost);
    // Both watch_words and watch_words_add are passed to watchWordsFor, and its result is what the
    // engine receives.
    engine.setWatchWords(watchWordsFor(settings.watchWords, settings.watchWordsAdd));
}

} // namespace mirelo

/*
 * Parses the network options of the INI settings file into NetworkSettings and copies them onto
 * fetch requests and the batch engine. Each known key maps, through keys(), to a setter that
 * checks the text and either stores it or returns the reason it was refused. readNetworkSettings()
 * runs every key found in the file through setNetworkSetting(). It collects unknown keys, refused
 * values and file errors as problem lines instead of stopping. applyNetworkSettings() then pushes
 * the result into a FetchRequest or a BatchEngine.
 */
#include "networksettings.h"

#include "batchengine.h"

#include <QDir>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

using Setter = std::optional<QString> (*)(NetworkSettings &, const QString &);

// Accepts an int within [low, high] inclusive; text that toInt cannot read, such as "2.5", gives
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
    return u"is not a whole number from %1 to %2"_s.arg(low).arg(high);
}

bool isPrintableAscii(const QString &text)
{
    // Only characters from space to tilde pass, so tabs, line breaks and any non-ASCII letter are
    // refused; an empty text passes.
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

std::optional<QString> setUserAgent(NetworkSettings &settings, const QString &text)
{
    if (!isPrintableAscii(text))
        return u"is not printable ASCII text"_s;
    settings.userAgent = text;
    return std::nullopt;
}

std::optional<QString> setAcceptLanguage(NetworkSettings &settings, const QString &text)
{
    // Language tags, each perhaps with a weight: "zh-CN,zh;q=0.9".
    static const QRegularExpression list(uR"(^\s*[A-Za-z0-9*-]+(\s*;\s*q=[0-9.]+)?(\s*,\s*[A-Za-z0-9*-]+(\s*;\s*q=[0-9.]+)?)*\s*$)"_s);
    if (!list.match(text).hasMatch())
        return u"is not a list of language tags such as \"zh-CN,zh;q=0.9\""_s;
    settings.acceptLanguage = text.trimmed();
    return std::nullopt;
}

std::optional<QString> setProxy(NetworkSettings &settings, const QString &text)
{
    // "system" leaves proxy without a value, while "none" gives it an empty string, so the two
    // choices remain distinguishable.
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
        return u"is not \"system\", \"none\" or a proxy URL such as http://HOST:PORT or socks5://HOST:PORT"_s;
    settings.proxy = text;
    return std::nullopt;
}

std::optional<QString> setInsecure(NetworkSettings &settings, const QString &text)
{
    static const QStringList yes{u"true"_s, u"yes"_s, u"on"_s, u"1"_s};
    static const QStringList no{u"false"_s, u"no"_s, u"off"_s, u"0"_s};
    // Case is ignored, so "Yes" and "OFF" are accepted.
    if (yes.contains(text, Qt::CaseInsensitive))
        settings.insecure = true;
    else if (no.contains(text, Qt::CaseInsensitive))
        settings.insecure = false;
    else
        return u"is not true or false"_s;
    return std::nullopt;
}

std::optional<QString> setTimeout(NetworkSettings &settings, const QString &text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // The range test is negated so that NaN, for which both comparisons are false, is refused too.
    if (!ok || !(seconds >= 1 && seconds <= 600))
        return u"is not a number of seconds from 1 to 600"_s;
    // Rounded to whole milliseconds: "2.5" becomes 2500 ms, "1.0004" becomes 1000 ms.
    settings.timeout = std::chrono::milliseconds(std::llround(seconds * 1000));
    return std::nullopt;
}

std::optional<QString> setRetries(NetworkSettings &settings, const QString &text)
{
    const std::optional<int> value = wholeNumber(text, 0, 10);
    if (!value)
        return wholeNumberRange(0, 10);
    settings.retries = *value;
    return std::nullopt;
}

std::optional<QString> setJobs(NetworkSettings &settings, const QString &text)
{
    const std::optional<int> value = wholeNumber(text, 1, 256);
    if (!value)
        return wholeNumberRange(1, 256);
    settings.jobs = *value;
    return std::nullopt;
}

std::optional<QString> setPerHost(NetworkSettings &settings, const QString &text)
{
    const std::optional<int> value = wholeNumber(text, 1, 256);
    if (!value)
        return wholeNumberRange(1, 256);
    settings.perHost = *value;
    return std::nullopt;
}

std::optional<QString> setHistory(NetworkSettings &settings, const QString &text)
{
    settings.history = text;
    return std::nullopt;
}

std::optional<QString> setWatchWords(NetworkSettings &settings, const QString &text)
{
    settings.watchWords = text;
    return std::nullopt;
}

struct Key final
{
    QString name;
    Setter set;
};

// Built once on first use; this order is the order networkSettingKeys() returns and unknown-key
// messages list.
const QList<Key> &keys()
{
    static const QList<Key> all{
        {u"user_agent"_s, &setUserAgent}, {u"accept_language"_s, &setAcceptLanguage},
        {u"proxy"_s, &setProxy},          {u"insecure"_s, &setInsecure},
        {u"timeout"_s, &setTimeout},      {u"retries"_s, &setRetries},
        {u"jobs"_s, &setJobs},            {u"per_host"_s, &setPerHost},
        {u"history"_s, &setHistory},      {u"watch_words"_s, &setWatchWords},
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
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return u"en"_s;
    const QString language = QLocale::languageToCode(locale.language());
    const QLocale::Territory territory = locale.territory();
    if (territory == QLocale::AnyTerritory || territory == QLocale::World)
        return language;
    // For Chinese in China this gives "zh-CN,zh;q=0.9": the full tag first, then the bare language
    // at a lower weight. Without a territory it is just "zh", and the C locale or an unknown
    // language gives "en".
    return language + u'-' + QLocale::territoryToCode(territory) + u',' + language + u";q=0.9"_s;
}

QStringList networkSettingKeys()
{
    QStringList names;
    for (const Key &key : keys())
        names << key.name;
    return names;
}

std::optional<QString> setNetworkSetting(NetworkSettings &settings, const QString &key, const QString &text)
{
    const auto found = std::find_if(keys().cbegin(), keys().cend(), [&](const Key &k) { return k.name == key; });
    // An unknown key is a caller's mistake: debug builds stop here, release builds return a
    // refusal.
    Q_ASSERT(found != keys().cend());
    if (found == keys().cend())
        return u"is not a setting"_s;
    // An empty value keeps the default and is not a problem, so "jobs =" in the file is allowed.
    if (text.isEmpty())
        return std::nullopt;
    return found->set(settings, text);
}

NetworkSettingsRead readNetworkSettings(QSettings &file)
{
    NetworkSettingsRead read;
    const QString name = file.fileName();
    const QStringList present = file.allKeys(); // reads the file: its status follows
    // A file that does not exist sets neither status, so it yields the defaults with no problems.
    if (file.status() == QSettings::AccessError)
        read.problems << name + u" cannot be read"_s;
    else if (file.status() == QSettings::FormatError)
        read.problems << name
                + u" is not a valid INI file (comment lines begin with \";\", and a value holding \";\" goes in double quotes)"_s;

    const QStringList known = networkSettingKeys();
    for (const QString &key : present) {
        const QVariant value = file.value(key);
        // An unquoted value with commas comes back as a list.
        const QString text = value.typeId() == QMetaType::QStringList ? value.toStringList().join(u", "_s)
                                                                      : value.toString();
        // Unknown keys are reported with the full list of known ones and are not checked; a known
        // key's refusal names the file, the key and the raw value.
        if (!known.contains(key)) {
            read.problems << u"%1: unknown key \"%2\" (the keys are %3)"_s.arg(name, key, known.join(u", "_s));
            continue;
        }
        if (const std::optional<QString> problem = setNetworkSetting(read.settings, key, text))
            read.problems << u"%1: %2 = \"%3\" %4"_s.arg(name, key, text, *problem);
    }
    return read;
}

QString networkSettingsPath()
{
    // Mirelo/mirelo.conf under the generic configuration directory, such as ~/.config on Linux.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(u"Mirelo/mirelo.conf"_s);
}

NetworkSettingsRead readNetworkSettingsFile()
{
    QSettings file(networkSettingsPath(), QSettings::IniFormat);
    return readNetworkSettings(file);
}

void applyNetworkSettings(const NetworkSettings &settings, FetchRequest &request)
{
    // setUserAgent admits only printable ASCII, so toLatin1 loses nothing for a user agent set
    // from the file.
    request.userAgent = settings.userAgent.toLatin1();
    request.acceptLanguage = settings.acceptLanguage.toLatin1();
    request.proxy = settings.proxy;
    request.insecure = settings.insecure;
    request.timeout = settings.timeout;
    request.retries = settings.retries;
}

void applyNetworkSettings(const NetworkSettings &settings, BatchEngine &engine)
{
    // The engine's current request is copied, changed and set back, so fields the settings do not
    // cover keep the engine's values.
    FetchRequest request = engine.fetchRequest();
    applyNetworkSettings(settings, request);
    engine.setFetchRequest(request);
    engine.setMaxInFlight(settings.jobs);
    engine.setMaxPerHost(settings.perHost);
}

} // namespace mirelo

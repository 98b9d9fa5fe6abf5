// The settings file: whatever its bytes, reading it ends quickly in little
// memory (QSettings' serialised forms are never unpacked), gives settings
// within their ranges, names the file and a line of it in every problem,
// and reads the same when saved with Windows line ends. Input: the file.
#include "fuzzcheck.h"
#include "settingsfile.h"

#include <QByteArray>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>

using namespace Qt::StringLiterals;
using namespace mirelo;

namespace {

// Header values: printable ASCII, and tabs between the language tags.
bool withinRanges(const Settings &settings)
{
    const auto printable = [](const QString &text, bool tabs) {
        return std::all_of(text.cbegin(), text.cend(), [tabs](QChar c) {
            return (c.unicode() >= 0x20 && c.unicode() < 0x7f) || (tabs && c == u'\t');
        });
    };
    return printable(settings.userAgent, false) && printable(settings.acceptLanguage, true)
        && settings.timeout.count() >= 1000 && settings.timeout.count() <= 600000 && settings.retries >= 0
        && settings.retries <= 10 && settings.jobs >= 1 && settings.jobs <= 256 && settings.perHost >= 1
        && settings.perHost <= 256;
}

bool same(const SettingsRead &a, const SettingsRead &b)
{
    return a.problems == b.problems && a.settings.userAgent == b.settings.userAgent
        && a.settings.acceptLanguage == b.settings.acceptLanguage && a.settings.proxy == b.settings.proxy
        && a.settings.insecure == b.settings.insecure && a.settings.timeout == b.settings.timeout
        && a.settings.retries == b.settings.retries && a.settings.jobs == b.settings.jobs
        && a.settings.perHost == b.settings.perHost;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString name = u"mirelo.conf"_s;
    const SettingsRead read = readSettings(text, name);
    FUZZ_CHECK(withinRanges(read.settings));
    static const QRegularExpression where(u"^mirelo\\.conf:([0-9]+): "_s);
    const qsizetype lines = text.count('\n') + 1;
    for (const QString &problem : read.problems) {
        const QRegularExpressionMatch match = where.match(problem);
        FUZZ_CHECK(match.hasMatch());
        const int line = match.captured(1).toInt();
        FUZZ_CHECK(line >= 1 && line <= lines);
    }
    // Saved by a Windows editor: CR LF line ends read the same.
    if (!text.contains('\r'))
        FUZZ_CHECK(same(read, readSettings(QByteArray(text).replace("\n", "\r\n"), name)));
    return 0;
}

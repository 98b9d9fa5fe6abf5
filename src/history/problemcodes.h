#pragma once

#include <QString>
#include <QStringList>

namespace mirelo {

// The problem codes of an address, as the JSON lines and the history name them.
namespace problem {
inline const QString Cloaked = QStringLiteral("cloaked");
inline const QString ScriptRedirect = QStringLiteral("script_redirect");
inline const QString SpamLinks = QStringLiteral("spam_links");
inline const QString WatchWord = QStringLiteral("watch_word");
inline const QString Failed = QStringLiteral("failed");
inline const QString HttpError = QStringLiteral("http_error");
inline const QString OffsiteRedirect = QStringLiteral("offsite_redirect");
inline const QString NoTitle = QStringLiteral("no_title");
inline const QString Changed = QStringLiteral("changed");
inline const QString NoKeywords = QStringLiteral("no_keywords");
inline const QString NoDescription = QStringLiteral("no_description");
inline const QString New = QStringLiteral("new");
} // namespace problem

// The kinds of problem, the most severe first.
enum class Severity {
    HijackSign = 1,  // cloaked, script_redirect, spam_links, watch_word
    Down,            // failed, http_error
    OffsiteRedirect, // offsite_redirect
    NoTitle,         // no_title
    Changed,         // changed
    MissingField,    // no_keywords, no_description
    New,             // new
};

struct ProblemCode final
{
    QString code;     // as in the JSON lines
    Severity severity;
    QString name;     // as the window and the report show it
};

// Every code, the most severe first: the one order in which problems are
// listed, counted and sorted.
const QList<ProblemCode> &problemTable();
// The codes of problemTable(), in its order.
QStringList problemCodes();
// The code's place in problemTable(); past its end for an unknown code.
int severityRank(const QString &code);
// The code's kind; an unknown code counts as the least severe.
Severity severityOf(const QString &code);
// The code's Chinese name; the code itself when unknown.
QString problemName(const QString &code);
// The codes in table order; unknown ones last, in their order.
QStringList bySeverity(QStringList codes);
// The most severe kind among the codes; Severity::New for none.
Severity worstSeverity(const QStringList &codes);
// Whether an address with these codes counts as a problem site: one with a
// code of the kinds from HijackSign to Changed. Missing keywords or
// description, and being new, are shown but do not count.
bool isProblemSite(const QStringList &codes);

// The Chinese name of a field that changed since the previous run (title,
// keywords, description, status, final_host, script_hosts); the field
// itself when unknown.
QString changedFieldName(const QString &field);

} // namespace mirelo

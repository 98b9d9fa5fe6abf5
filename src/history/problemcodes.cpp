/*
 * Ranks problem codes by their position in one fixed table, which also gives each code its
 * severity and its Chinese name. Lookups scan that table linearly by code. An unknown code ranks
 * past the end, counts as Severity::New and keeps its own text as its name. Sorting, the
 * worst-severity choice and the problem-site test are all built on these lookups.
 */
#include "problemcodes.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace mirelo {

const QList<ProblemCode> &problemTable()
{
    // Built on the first call. Its order is the rank that severityRank returns, so moving an entry
    // changes how codes are sorted.
    static const QList<ProblemCode> table = {
        {problem::Cloaked, Severity::HijackSign, u"伪装"_s},
        {problem::ScriptRedirect, Severity::HijackSign, u"脚本跳转"_s},
        {problem::SpamLinks, Severity::HijackSign, u"垃圾链接"_s},
        {problem::WatchWord, Severity::HijackSign, u"关注词"_s},
        {problem::Failed, Severity::Down, u"打不开"_s},
        {problem::HttpError, Severity::Down, u"HTTP错误"_s},
        {problem::OffsiteRedirect, Severity::OffsiteRedirect, u"跳到外站"_s},
        {problem::NoTitle, Severity::NoTitle, u"无标题"_s},
        {problem::Changed, Severity::Changed, u"有变化"_s},
        {problem::NoKeywords, Severity::MissingField, u"无关键词"_s},
        {problem::NoDescription, Severity::MissingField, u"无描述"_s},
        {problem::New, Severity::New, u"新"_s},
    };
    return table;
}

QStringList problemCodes()
{
    QStringList codes;
    for (const ProblemCode &entry : problemTable())
        codes << entry.code;
    return codes;
}

int severityRank(const QString &code)
{
    const QList<ProblemCode> &table = problemTable();
    for (qsizetype i = 0; i < table.size(); ++i) {
        if (table[i].code == code)
            return int(i);
    }
    // An unknown code gets the table's size (12), so it sorts after every known code.
    return int(table.size());
}

Severity severityOf(const QString &code)
{
    const int rank = severityRank(code);
    return rank < problemTable().size() ? problemTable()[rank].severity : Severity::New;
}

QString problemName(const QString &code)
{
    const int rank = severityRank(code);
    return rank < problemTable().size() ? problemTable()[rank].name : code;
}

QStringList bySeverity(QStringList codes)
{
    // Unknown codes all share one rank, so the stable sort keeps them in their input order. Each
    // comparison scans the table twice.
    std::stable_sort(codes.begin(), codes.end(),
                     [](const QString &a, const QString &b) { return severityRank(a) < severityRank(b); });
    return codes;
}

Severity worstSeverity(const QStringList &codes)
{
    // New is the largest enumerator (7), so std::min replaces it with any more severe kind. An
    // empty list yields New.
    Severity worst = Severity::New;
    for (const QString &code : codes)
        worst = std::min(worst, severityOf(code));
    return worst;
}

bool isProblemSite(const QStringList &codes)
{
    // Covers enumerators 1 to 5, HijackSign through Changed. Unknown codes map to New and never
    // count.
    return std::any_of(codes.begin(), codes.end(),
                       [](const QString &code) { return severityOf(code) <= Severity::Changed; });
}

QString changedFieldName(const QString &field)
{
    static const QHash<QString, QString> names{
        {u"title"_s, u"标题"_s},
        {u"keywords"_s, u"关键词"_s},
        {u"description"_s, u"描述"_s},
        {u"status"_s, u"状态"_s},
        {u"final_host"_s, u"主机"_s},
        {u"script_hosts"_s, u"外部脚本"_s},
    };
    // An unknown field is returned as given.
    return names.value(field, field);
}

} // namespace mirelo

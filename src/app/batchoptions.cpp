/*
 * Reads mirelo-batch's command line into BatchOptions, on top of the values already read from the
 * settings file, or gives one message saying why the arguments cannot be used. parseBatchOptions()
 * declares every option to a QCommandLineParser, with Description as the help text, then parses
 * and lets --help and --version end the process. It then checks and copies values in a fixed
 * order: command, settings overrides, proxy, list sources, output paths, --fail-on and alert
 * targets. Alert addresses are parsed here, before anything is fetched, and visibleControls()
 * shows the control characters of a refused one on a single line.
 */
#include "batchoptions.h"

#include <QCommandLineParser>
#include "report.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

// The help text printed above the option list. It is a raw string literal, so its quotes and
// backslashes stand as written; it holds Chinese text, so it is read as UTF-8 where it is used.
const char *const Description = R"(Fetches every address of a URL list and appends its title, meta keywords
and meta description to the result file, as the query buttons of the window do.

The list is read from FILE, or from standard input when FILE is "-" or absent,
as UTF-8, or as UTF-16 or UTF-32 when it begins with their byte-order mark
(Windows Notepad's "Unicode"); addresses are separated by line breaks or commas (ASCII or
full-width). An address without "http://" or "https://" in front is fetched
over http; a host in Chinese (or any script) is fetched by its ASCII
(punycode) form and written as typed. Each page has --timeout seconds (10 by
default) for each attempt, redirects included; one that fails or takes longer
is written as "超时". With --retries N, a refused or reset connection, a
timeout or a 5xx answer is tried again up to N times, after 0.5 s, 1 s,
1.5 s and so on: a page may take (N + 1) times --timeout and those pauses.

Pages are fetched ahead of their turn, in list order: up to --jobs requests
moving data at once, at most --per-host of them to one host and port (counted
where a redirect leads), and as many pages waiting for their turn as fit in
32 MiB. A request that has received nothing for 1.5 seconds (a dead host, a
port that never answers) stops counting against --jobs, so that it does not
hold up the rest; at most four times --jobs requests are open in all. The
result file is still written in list order.

Views. Hijacked sites often show their spam only to search engines' spiders,
to visitors who come from a search result page, or to phones. Each address
is fetched by default as three visitors side by side: browser (as typed,
no referer), spider (--spider-user-agent, Baiduspider's by default) and
search (a browser with --search-referer, a Baidu result page for the host);
--views adds mobile (--mobile-user-agent) or, with "browser" alone, fetches
each address once. The views of an address share its place under --per-host
and each has --timeout. The result file and the fields come from the browser
view alone. When a view shows another site, or other fields on the browser's
host, the browser is asked once more: if its own page stays as it was, the
address gets the code cloaked; a page that changes at every request (a clock
in the title) does not. A view sent to another host of the same site (a
phone to "m.") and a view turned away (an HTTP error or a failure, as sites
often answer spiders that do not come from the engine) are shown in views
without the code.

The result file is "查询结果(yyyy-MM-dd).txt" (or ".xls" with --xls) in the output
directory, written in the locale's character set with CR LF line ends and
appended to when it exists; a character the set cannot hold is written as
"?", and the C locale counts as UTF-8. Each entry is written whole: when the
disk is full, the file is cut back to the last whole entry, and the entry
that did not fit and every later one count as not queried (see --remaining). In the ".xls" layout each field stays in one
cell: its tabs and line breaks become spaces, and a field beginning with =,
+, - or @ gets an apostrophe in front, so that no spreadsheet runs it as a
formula. The file's path is printed on standard output at the end; progress,
messages and the final caption go to standard error.

With --sitemap, the list is instead the <loc> of every <url> of the sitemap's
<urlset>, in document order, read before the batch starts; a comma in an
address is written as %2C (a full-width one percent-encoded as well), since
commas separate the addresses of a list. A <sitemapindex> is followed depth
first, its sitemaps in document order: at most 3 levels of sitemaps below the
first one, 1000 sitemaps and 1000000 addresses in all, and 50 MiB of XML per
sitemap. Each sitemap is fetched as a page is (the same time limit, redirects
and size cap), over http or https; the first one may also be a file.
Gzip-compressed sitemaps are read. A <loc> with a control character inside
(a line break would make it two addresses) is left out, with a warning naming
its line and column. A sitemap that cannot be fetched or read, an answer other
than 200, malformed XML or elements nested deeper than 64 (the line and column
are printed) stops mirelo-batch before the batch: nothing is written.

With --jsonl, one JSON object per queried address is also written, in list
order, with the keys address, title, keywords, description (as in the result
file), status (HTTP status or null), final_url (after redirects), charset (the
name the charset rule settled on), encoding (the codec that decoded the page),
ms (time taken), error (why the fetch failed, or null), redirects (the
answers before the final one, as a list of {"status": N, "url": "..."}),
content_type (the final answer's Content-Type, or null), bytes (body bytes
read), truncated (true when the body was cut at 32 MiB), attempts (1, or
more after retries), signs (what the page shows of a hijack, or null:
redirects, a list of {"kind": "meta_refresh" or "script", "url", "excerpt"};
script_hosts, the hosts of its scripts on other sites; spam_links, a list of
{"url", "text", "word", "hidden"}; more_redirects, more_scripts and
more_spam_links count those left out), views (what the other views saw, or
null: for each of spider, search and mobile fetched, {"status", "final_url",
"title", "keywords", "description", "error", "differs"}, differs being true
when it showed another site, or other fields on the browser's host), problems
(the codes below), changed
(the fields that differ from the previous record: title, keywords,
description, status, final_host, script_hosts) and previous (that record's
title, keywords, description, status, final_url and when, or null).

History. Every batch is kept, with a row per queried address, in the SQLite
database of --history (by default history.sqlite in Mirelo's directory of
$XDG_DATA_HOME, ~/.local/share); several mirelo-batch at once may share it.
Each address is compared with its latest record of an earlier batch (the
host's case ignored, "http://" added as for fetching) and gets the problem
codes: new (no record yet), failed (no answer, written as "超时"), http_error
(status 400 or more), offsite_redirect (it ends on another site: another
registrable domain by the public suffix list, so www. and m. stay at home),
no_title, no_keywords, no_description, watch_word (a watch word in the title,
keywords or description of any view), cloaked (a view shows another page,
see Views), script_redirect (a meta refresh or a script that
sends the visitor to another site, or a script from a host the previous
record did not have), spam_links (links to other sites hidden by an inline
style, or whose text holds a watch word) and changed. A history that cannot
be used is named in one message; the batch goes on without it. At the end a
line on standard error counts the addresses, those with problems and each
code. --report writes the same as a table.

Watch words. A default list of the words of gambling, lottery, pornography,
pharmacy, fake-invoice and loan-scam spam, in Chinese and English, ships with
Mirelo (/usr/share/mirelo/watch-words.txt); --watch-words replaces it and
--watch-words-add extends it. Case and full-width letters are ignored, and
character references ("&#36172;") are read as the characters they stand for.

Alerts. After the batch has ended and the history is written, each --alert
(or else each address of the alerts setting) is told what is new: the sites
with new problems, the most severe first, and the sites that recovered. A
problem is new for an address when its code was not among the codes of its
previous record; only the codes of hijack signs (watch_word...), failed,
http_error, offsite_redirect and no_title alert, so a first sight alone or a
change alone does not. A site recovers when its previous record had such
codes and this one has none. Without a history every such code is new.
Nothing is sent when nothing is new. An http or https address gets the JSON
summary of --summary by POST, through the proxy and TLS settings of the batch,
within --timeout, tried once more after a failure; a mailto: address gets the
same as a plain-text UTF-8 mail through "sendmail -t" (on PATH, or
/usr/sbin/sendmail), which every mail transfer agent provides. Any other
address, or one holding a line break, is refused before the batch. An alert
that fails is named on standard error; the result file and the history stay
as they are.

Settings. The network, history and watch-word options have keys of the same
name, with "_" for "-", in the settings file Mirelo/mirelo.conf in the user's
configuration directory ($XDG_CONFIG_HOME, by default ~/.config), which the
window reads too: user_agent, accept_language, proxy (a URL, "system" or
"none"), insecure (true or false), timeout, retries, jobs, per_host, history,
history_keep_runs, history_keep_days, watch_words, watch_words_add, views,
spider_user_agent, mobile_user_agent, search_user_agent and search_referer;
also alerts (addresses separated by commas or spaces).
The file is INI in UTF-8, one "key = value" a line; a line beginning with ";"
or "#" is a comment, and elsewhere both are part of the value. A value may
stand in double quotes. An option overrides its key; an empty value keeps the
default; "~/" at the start of history is the home directory. A bad value, in
the file or in an option, and a key given twice are named (in Chinese) and
stop mirelo-batch before it starts; every value is text or a number, so
QSettings' serialised forms (@Variant(...)) are bad values. A settings path
that is not a regular file (a FIFO, a device) is refused.

The proxy is by default the system's: the http_proxy, https_proxy, all_proxy
and no_proxy environment variables. no_proxy is obeyed with --proxy too.

Ctrl-C stops the batch before its next address, as the stop button does, and
so do SIGTERM (timeout, a service stop) and SIGHUP (the terminal closed); what
was written stays, and the same signal again quits at once. The addresses not
queried yet, after a stop or a file that could not be written, are written to
the file of --remaining, one per line, so that "mirelo-batch FILE" goes on
where the batch stopped; without --remaining their number is printed. The
file of --remaining is opened before anything is fetched; should it still
fail at the end, the addresses are printed on standard error instead. The
list, the sitemap file, the result file, --jsonl and --remaining must be
five different files.

Exit status: 0 when the batch finished or --list-only printed the list (none
at all on a machine without a web server), 130, 143 or 129 when Ctrl-C,
SIGTERM or SIGHUP stopped it, 1 for an empty list, a list that --command
keywords refuses (a Chinese first character), a file that cannot be read or
written, a web-server configuration that --local-sites cannot read (the file,
line and fault are printed, and no batch runs) or a sitemap that --sitemap
cannot read, 2 for bad arguments, a bad value in the settings file, a file of
--remaining that cannot be written or one file given for two, 3 when the
condition of --fail-on was met (new: a site has new problems; any: a problem
site was found, as counted on the final line), 4 when an alert could not be
sent (the batch, its files and the history are complete). A stop, or a file
that could not be written (status 1), keeps its own status.)";

// The text with its control characters written as \n, \r, \t or \xHH, so
// that a message shows what was given on one line.
QString visibleControls(const QString &text)
{
    // Each C0 control character and DEL becomes one escape; everything else, the C1 range
    // included, is copied unchanged.
    QString shown;
    for (const QChar c : text) {
        if (c == u'\n')
            shown += u"\\n"_s;
        else if (c == u'\r')
            shown += u"\\r"_s;
        else if (c == u'\t')
            shown += u"\\t"_s;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            shown += u"\\x%1"_s.arg(int(c.unicode()), 2, 16, QChar(u'0'));
        else
            shown += c;
    }
    return shown;
}

} // namespace

std::variant<BatchOptions, QString> parseBatchOptions(const QStringList &arguments, const Settings &settings)
{
    // parse() is used rather than process(): an unknown option or a missing value comes back as
    // errorText() for the caller to print, instead of ending the process here.
    QCommandLineParser parser;
    // Description holds Chinese text, so it is decoded from UTF-8 rather than Latin-1.
    parser.setApplicationDescription(QString::fromUtf8(Description));
    // addHelpOption() also accepts --help-all, which is checked below by name.
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption commandOption(u"command"_s, u"What to query: title, keywords, description or all (default)."_s,
                                           u"title|keywords|description|all"_s, u"all"_s);
    const QCommandLineOption xlsOption(u"xls"_s, u"Write the tab-separated \".xls\" result file."_s);
    const QCommandLineOption charsetOption(u"charset"_s, u"Decode every page in this character set instead of the one it declares."_s,
                                           u"NAME"_s);
    // The options of the settings file's keys, in its order.
    const QList<QCommandLineOption> settingOptions{
        {u"user-agent"_s,
         u"The User-Agent header of every request and redirect (default: a browser's, naming Mirelo and its version)."_s,
         u"TEXT"_s},
        {u"accept-language"_s,
         u"The Accept-Language header, so that sites answer in your language (default from the locale: \"zh-CN,zh;q=0.9\" for zh_CN)."_s,
         u"LIST"_s},
        {u"proxy"_s,
         u"Fetch through this proxy: http://HOST:PORT or socks5://HOST:PORT; \"system\" (the default) follows the environment, \"none\" is --no-proxy."_s,
         u"URL"_s},
        {u"insecure"_s,
         u"Accept TLS certificates that fail verification (self-signed, expired, for another name); said once on standard error."_s},
        {u"timeout"_s, u"Time limit of each attempt at a page, redirects included (default 10, 1 to 600)."_s,
         u"SECONDS"_s},
        {u"retries"_s,
         u"Attempts after the first for a refused or reset connection, a timeout or a 5xx answer (default 0, at most 10)."_s,
         u"N"_s},
        {u"jobs"_s, u"Requests moving data at once (default 16, at most 256)."_s, u"N"_s},
        {u"per-host"_s, u"Requests to one host and port at once (default 6, as a browser; at most 256)."_s, u"M"_s},
        {u"history"_s,
         u"Keep the batch in this history database (default ~/.local/share/Mirelo/history.sqlite); \"none\" keeps none."_s,
         u"PATH|none"_s},
        {u"history-keep-runs"_s,
         u"At each batch's end, keep at most each address's latest N records in the history (default 100; 0: no such bound)."_s,
         u"N"_s},
        {u"history-keep-days"_s,
         u"At each batch's end, keep at most each address's records of the last D days, the latest always (default 365; 0: no such bound)."_s,
         u"D"_s},
        {u"watch-words"_s,
         u"Watch for these words (a comma list) instead of the default list; \"none\" watches for none."_s,
         u"LIST"_s},
        {u"watch-words-add"_s, u"Watch for these words (a comma list) besides the others."_s, u"LIST"_s},
        {u"views"_s,
         u"Fetch each address as these visitors, a comma list of browser, spider (a search engine's spider), search (a visitor from a search result page) and mobile (a phone); default browser,spider,search. The result file and the fields come from the browser alone; \"browser\" fetches each address once."_s,
         u"LIST"_s},
        {u"spider-user-agent"_s, u"The User-Agent of the spider view (default: Baiduspider's)."_s, u"TEXT"_s},
        {u"mobile-user-agent"_s, u"The User-Agent of the mobile view (default: Safari on an iPhone)."_s, u"TEXT"_s},
        {u"search-user-agent"_s, u"The User-Agent of the search view (default: --user-agent)."_s, u"TEXT"_s},
        {u"search-referer"_s,
         u"The Referer of the search view; {host} stands for the address's host (default: https://www.baidu.com/s?wd={host})."_s,
         u"URL"_s},
    };
    // Kept out of settingOptions because it has no settings key of its own; it maps onto the proxy
    // key instead.
    const QCommandLineOption noProxyOption(u"no-proxy"_s, u"Connect directly, whatever the environment says."_s);
    const QCommandLineOption outputOption(u"output-dir"_s, u"Directory of the result file (default: the current one)."_s,
                                          u"DIR"_s);
    const QCommandLineOption jsonlOption(u"jsonl"_s, u"Also write one JSON object per queried address to FILE (replaced)."_s,
                                         u"FILE"_s);
    const QCommandLineOption reportOption(u"report"_s,
                                          u"Write the batch's report to FILE (replaced): a spreadsheet for .xlsx, CSV for .csv."_s,
                                          u"FILE"_s);
    const QCommandLineOption summaryOption(u"summary"_s,
                                           u"Write the batch's summary to FILE as JSON (replaced): its counts, the sites with new problems and the sites that recovered."_s,
                                           u"FILE"_s);
    const QCommandLineOption alertOption(u"alert"_s,
                                         u"After the batch, send what is new to this webhook (http or https: the summary by POST) or mail address (mailto:ADDRESS, through sendmail); may be repeated (default: the alerts setting)."_s,
                                         u"URL|mailto:ADDRESS"_s);
    const QCommandLineOption failOnOption(u"fail-on"_s,
                                          u"Exit with status 3 when a site has new problems (new) or any problem site is found (any)."_s,
                                          u"new|any"_s);
    const QCommandLineOption remainingOption(u"remaining"_s,
                                             u"When the batch is stopped or a file cannot be written, write the addresses not queried to FILE, one per line (replaced; emptied when the batch finishes)."_s,
                                             u"FILE"_s);
    const QCommandLineOption sitesOption(u"local-sites"_s,
                                         u"Put the host names of this machine's web sites in front of the list (then FILE is optional: without it the list is just these names)."_s);
    const QCommandLineOption sitemapOption(u"sitemap"_s,
                                           u"Take the list from the sitemap at URL, or in FILE (in place of a list FILE; --local-sites names go in front)."_s,
                                           u"URL|FILE"_s);
    const QCommandLineOption listOnlyOption(u"list-only"_s,
                                            u"With --local-sites or --sitemap: print the list's addresses one per line and exit."_s);
    // These options belong to the command line alone and have no settings key.
    parser.addOptions({commandOption, xlsOption, charsetOption, outputOption, jsonlOption, reportOption, summaryOption,
                       alertOption, failOnOption, remainingOption, sitesOption, sitemapOption, listOnlyOption});
    // Options are registered in the settings file's key order, with --no-proxy straight after
    // --proxy, since the help lists options in the order they were added.
    for (const QCommandLineOption &option : settingOptions) {
        parser.addOption(option);
        if (option.names().constFirst() == u"proxy")
            parser.addOption(noProxyOption);
    }
    // A single optional FILE; the checks below refuse a second one and refuse FILE together with
    // --sitemap.
    parser.addPositionalArgument(u"FILE"_s, u"The URL list; \"-\" or nothing reads standard input."_s, u"[FILE|-]"_s);

    // On a parse error nothing else is read, and the parser's text is returned for the caller to
    // print.
    if (!parser.parse(arguments))
        return parser.errorText();
    // showHelp() and showVersion() print and end the process, so nothing after them runs for
    // --help, --help-all or --version.
    if (parser.isSet(helpOption) || parser.isSet(u"help-all"_s))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();

    BatchOptions options;
    // A name parseCommand() does not know is refused, and the message lists the accepted words.
    const std::optional<QueryCommand> command = parseCommand(parser.value(commandOption));
    if (!command)
        return u"unknown --command \""_s + parser.value(commandOption) + u"\"; use title, keywords, description or all"_s;
    options.command = *command;
    // The settings file's values are the base; each option given below overrides only its own key.
    options.settings = settings;
    for (const QCommandLineOption &option : settingOptions) {
        const QString name = option.names().constFirst();
        if (!parser.isSet(option))
            continue;
        // Among these options only --insecure has no value name, and that flag is handed on as the
        // text "true", as the settings file would spell it.
        const QString value = option.valueName().isEmpty() ? u"true"_s : parser.value(option);
        // The key is the option's name with '-' changed to '_', so --per-host 4 becomes per_host =
        // 4 and setSetting() checks it as it would a line of the file. Its message follows the
        // option and the quoted value after a full-width colon, matching the Chinese messages, and
        // the first bad option stops the parsing.
        if (const auto problem = setSetting(options.settings, QString(name).replace(u'-', u'_'), value))
            return u"--%1 \"%2\"：%3"_s.arg(name, value, *problem);
    }
    // --no-proxy stores an empty proxy, which means none at all, and overrides a proxy from the
    // settings file. Given together with --proxy it is refused, since the two contradict each
    // other.
    if (parser.isSet(noProxyOption)) {
        if (parser.isSet(u"proxy"_s))
            return u"give either --proxy or --no-proxy"_s;
        options.settings.proxy = QString();
    }
    const QStringList positional = parser.positionalArguments();
    // The positional FILE is checked only after the settings overrides, so a bad option value is
    // reported ahead of a surplus FILE.
    if (positional.size() > 1)
        return u"give at most one list FILE"_s;
    if (parser.isSet(sitemapOption) && !positional.isEmpty())
        return u"give either --sitemap or a list FILE"_s;
    // --list-only needs a list that is built rather than read, so it requires --local-sites or
    // --sitemap.
    if (parser.isSet(listOnlyOption) && !parser.isSet(sitesOption) && !parser.isSet(sitemapOption))
        return u"--list-only goes with --local-sites or --sitemap"_s;

    options.xls = parser.isSet(xlsOption);
    // Without --charset the field keeps its default, and each page is decoded as it declares.
    if (parser.isSet(charsetOption))
        options.charset = parser.value(charsetOption);
    // Paths that are not given stay empty, because parser.value() returns an empty string for an
    // unset option that has no default.
    options.outputDirectory = parser.value(outputOption);
    options.jsonlPath = parser.value(jsonlOption);
    options.remainingPath = parser.value(remainingOption);
    options.reportPath = parser.value(reportOption);
    // The report path is checked only when --report is given; reportFormatFor() must recognise it,
    // so out.xlsx or out.csv passes while out.txt is refused.
    if (parser.isSet(reportOption) && !reportFormatFor(options.reportPath))
        return u"--report \""_s + options.reportPath + u"\" names neither an .xlsx nor a .csv file"_s;
    options.summaryPath = parser.value(summaryOption);
    if (parser.isSet(failOnOption)) {
        // Only the exact words "new" and "any" are accepted, and case matters, so "New" is
        // refused.
        const QString failOn = parser.value(failOnOption);
        if (failOn == u"new")
            options.failOn = FailOn::NewProblems;
        else if (failOn == u"any")
            options.failOn = FailOn::AnyProblem;
        else
            return u"unknown --fail-on \""_s + failOn + u"\"; use new or any"_s;
    }
    // Checked before anything is fetched, from the option or the setting.
    const bool alertOptions = parser.isSet(alertOption);
    // Any --alert options replace the alerts setting entirely rather than adding to it; without
    // them the setting is split at commas and white space. The addresses are parsed and kept in
    // the order given, and an address given twice is kept twice.
    for (const QString &text : alertOptions ? parser.values(alertOption) : splitAlertList(settings.alerts)) {
        auto target = parseAlertTarget(text);
        // The first refused address stops the parsing. Its text goes through visibleControls(), so
        // an address ending in a line break prints with a visible \n on one line, and a refused
        // setting's message also names the settings file.
        if (const QString *problem = std::get_if<QString>(&target)) {
            if (alertOptions)
                return u"--alert \"%1\"：%2"_s.arg(visibleControls(text), *problem);
            return u"%1: alerts = \"%2\"：%3"_s.arg(settingsPath(), visibleControls(text), *problem);
        }
        // std::get cannot throw here, because the QString alternative has already returned above.
        options.alerts << std::get<AlertTarget>(std::move(target));
    }
    options.localSites = parser.isSet(sitesOption);
    options.listOnly = parser.isSet(listOnlyOption);
    // The sitemap value is empty when --sitemap is absent, and the list-path test below reads that
    // as no sitemap.
    options.sitemap = parser.value(sitemapOption);
    // A list path is set only when the list is read from a file or standard input: never with
    // --list-only or --sitemap, and with --local-sites only when a FILE is given. With none of
    // these and no FILE it is "-", standard input; "--local-sites" alone leaves it empty, while
    // "--local-sites hosts.txt" sets hosts.txt.
    if (!options.listOnly && options.sitemap.isEmpty() && (!options.localSites || !positional.isEmpty()))
        options.listPath = positional.value(0, u"-"_s);
    return options;
}

} // namespace mirelo

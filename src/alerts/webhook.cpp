/*
 * Posts a JSON document to a webhook URL through libcurl, at most twice. attempt() makes one
 * request on a fresh easy handle and sorts the outcome into success, a failure worth retrying, or
 * a failure that would only recur. postJson() waits retryDelay between the two attempts and marks
 * a second failure as such. keepSome() keeps the start of the answer's body so that a refusal can
 * quote the server.
 */
#include "webhook.h"

#include <curl/curl.h>

#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace mirelo {

namespace {

struct Attempt final
{
    // nullopt on success; worthRetrying is read only when there is a failure.
    std::optional<QString> failure;
    bool worthRetrying = true;
};

// The answer's body is not read; at most this much of it is kept for the message.
size_t keepSome(char *data, size_t size, size_t count, void *sink)
{
    auto *kept = static_cast<QByteArray *>(sink);
    if (kept->size() < 200)
        kept->append(data, qsizetype(std::min<size_t>(size * count, size_t(200 - kept->size()))));
    // Returning the full size tells libcurl the whole chunk was taken; returning less would abort
    // the transfer.
    return size * count;
}

// The server's words on one line, without the control characters that a
// terminal would act on.
QString printable(QString text)
{
    for (QChar &c : text) {
        // Other_Control covers tabs, line breaks and escape; simplified() then collapses the runs
        // of spaces this leaves.
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    return text.simplified();
}

Attempt attempt(const QUrl &url, const QByteArray &json, const WebhookOptions &options)
{
    // The handle and the header list are freed on every return by their unique_ptr deleters.
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle)
        return {u"libcurl could not start a request"_s, false};
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
    headers = curl_slist_append(headers, "Expect:"); // no 100-continue round trip
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, &curl_slist_free_all);
    char errorText[CURL_ERROR_SIZE] = {};
    QByteArray answer;
    CURL *curl = handle.get();
    const QByteArray address = url.toEncoded();
    curl_easy_setopt(curl, CURLOPT_URL, address.constData());
    // Only http and https may be used, and redirects are not followed, so the POST reaches the
    // given host and nowhere else.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // NOSIGNAL keeps libcurl's time-outs from relying on signals.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(options.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // POSTFIELDS does not copy the data, but json outlives curl_easy_perform() below. The size is
    // given explicitly, so a NUL byte in the document does not cut it short.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(json.size()));
    if (!options.userAgent.isEmpty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.constData());
    if (options.proxy) // "" turns off the proxy of the environment too
        curl_easy_setopt(curl, CURLOPT_PROXY, options.proxy->toUtf8().constData());
    if (options.insecure) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keepSome);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        // The error buffer holds libcurl's detailed text when it wrote one; otherwise the generic
        // text for the code is used.
        const QString reason = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(code));
        // As for pages: a certificate problem would fail again.
        const bool again = code != CURLE_PEER_FAILED_VERIFICATION && code != CURLE_SSL_CACERT_BADFILE
                && code != CURLE_UNSUPPORTED_PROTOCOL && code != CURLE_URL_MALFORMAT;
        return {reason, again};
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 && status < 300)
        return {};
    QString failure = u"HTTP %1"_s.arg(status);
    if (const QString said = printable(QString::fromUtf8(answer)); !said.isEmpty())
        failure += u" (" + said + u')';
    // For example, 404 fails without a retry; 408, 429 and 503 are retried; and a 3xx or any other
    // non-2xx status below 400 fails without a retry, since redirects are not followed.
    const bool permanent = status >= 400 && status < 500 && status != 408 && status != 429;
    return {failure, !permanent && status >= 400};
}

} // namespace

std::optional<QString> postJson(const QUrl &url, const QByteArray &json, const WebhookOptions &options)
{
    Attempt first = attempt(url, json, options);
    // A success, or a failure not worth retrying, returns the first result at once.
    if (!first.failure || !first.worthRetrying)
        return first.failure;
    std::this_thread::sleep_for(options.retryDelay);
    Attempt second = attempt(url, json, options);
    if (!second.failure)
        return std::nullopt;
    // Only the second failure is reported, for example "HTTP 503 (tried twice)".
    return *second.failure + u" (tried twice)"_s;
}

} // namespace mirelo

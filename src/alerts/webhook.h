#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace mirelo {

// How a webhook is called: the batch's proxy and TLS settings and its time
// limit.
struct WebhookOptions final
{
    // nullopt: libcurl's choice from the environment; empty: no proxy;
    // otherwise the proxy's URL.
    std::optional<QString> proxy;
    bool insecure = false;
    std::chrono::milliseconds timeout{10000}; // of each attempt, connecting included
    std::chrono::milliseconds retryDelay{1000};
    QByteArray userAgent;
};

// POSTs the JSON document to the URL, and once more after retryDelay when
// the first attempt fails (no answer, a time-out, or an answer other than
// 2xx), but not after a certificate problem or a 4xx answer other than 408
// and 429, which would fail again.
// Redirects are not followed. Nothing on success; otherwise why it failed.
std::optional<QString> postJson(const QUrl &url, const QByteArray &json, const WebhookOptions &options);

} // namespace mirelo

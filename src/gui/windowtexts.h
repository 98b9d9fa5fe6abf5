#pragma once

#include <QString>

// The window's own texts.
namespace mirelo {

QString vendorHost();
QString vendorHomeUrl(); // "http://" + vendorHost() + "/"
QString personalSiteHost();

// The status line once the list is blank: the welcome text without the
// space the first one has in front.
QString welcomeCaption();
// " 已经输入N个域名"
QString countCaption(qsizetype count);
// The help button's message, lines ended by CR LF, with the time limit of
// each address in seconds.
QString helpMessage(int timeoutSeconds);

} // namespace mirelo

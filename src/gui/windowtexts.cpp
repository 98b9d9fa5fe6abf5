/*
 * Builds the window's fixed texts from literals. The home address is composed from the vendor
 * host. The help message joins its paragraphs with CR LF and puts the per-address time limit into
 * its usage paragraph.
 */
#include "windowtexts.h"

namespace mirelo {

QString vendorHost()
{
    return QStringLiteral("www.vorda.example");
}

QString vendorHomeUrl()
{
    return QStringLiteral("http://") + vendorHost() + u'/';
}

QString personalSiteHost()
{
    return QStringLiteral("blog.example.org");
}

QString welcomeCaption()
{
    return QStringLiteral("欢迎使用Vorda提供的小工具，更多软件请登陆") + vendorHomeUrl();
}

QString countCaption(qsizetype count)
{
    // The leading space is kept, because this text follows another one on the status line.
    return QStringLiteral(" 已经输入") + QString::number(count) + QStringLiteral("个域名");
}

QString helpMessage(int timeoutSeconds)
{
    const QString crlf = QStringLiteral("\r\n");
    return QStringLiteral("软件功能：批量获取网址的标题、关键词、描述信息，帮助管理员快速发现问题网站。")
        + crlf + QString(19, u' ')
        + QStringLiteral("当然，也可以用来做为SEO工具，需要怎么用，就看您的需要了！")
        + crlf + crlf
        + QStringLiteral("使用方法：请在文本框内输入您要查询的网址，选择相应的查询即可，每个URL超时时间为%1秒，生成txt文件在当前目录！")
              .arg(timeoutSeconds)
        + crlf + crlf
        + QStringLiteral("查询结果窗口列出每个网址及其问题，关掉后按Ctrl+R可以再打开。")
        + crlf + crlf
        + QStringLiteral("软件来自：Vorda（") + vendorHomeUrl() + QStringLiteral("），个人网站：")
        + personalSiteHost();
}

} // namespace mirelo

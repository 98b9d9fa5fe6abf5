#pragma once

#include "batchengine.h"
#include "batchhost.h"
#include "batchtesting.h"
#include "batchtext.h"
#include "testserver.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace mirelo::test {

// The window state of a batch, recording what the engine does with it.
// Messages are answered at once; an entry leaves the list by the rule
// word for word.
class FakeHost final : public BatchHost
{
public:
    QString list;
    bool manual = false;
    QString charset = QStringLiteral("gb2312");
    bool xls = false;
    bool stop = false;

    QStringList listTexts; // every text the engine set
    QStringList captions;
    QStringList messages;
    QStringList opened;
    // Runs after each list text the engine sets: the user acting while the
    // batch yields.
    std::function<void(FakeHost &)> onListSet;

    QString listText() const override { return list; }
    void setListText(const QString &text) override
    {
        list = text;
        listTexts.append(text);
        if (onListSet)
            onListSet(*this);
    }
    void takeEntry(const QString &entry) override { setListText(withoutHeadEntry(commasToLineBreaks(list), entry)); }
    bool manualCharset() const override { return manual; }
    QString charsetName() const override { return charset; }
    bool xlsLayout() const override { return xls; }
    void setStatus(const QString &caption) override { captions.append(caption); }
    bool stopRequested() const override { return stop; }
    void setStopRequested(bool requested) override { stop = requested; }
    void showMessage(const QString &text) override { messages.append(text); }
    void openResultFile(const QString &path) override { opened.append(path); }
};

inline const QByteArray ShopPage =
        "<HTML><HEAD><TITLE>My Shop</TITLE><META NAME=\"Keywords\" CONTENT=\"Shoes, Bags\">"
        "<META NAME=\"Description\" CONTENT=\"Cheap shoes\"></HEAD><body>x</body></HTML>";

// The addresses written to a block-layout result file, in order.
inline QStringList writtenAddresses(const QString &path)
{
    QStringList addresses;
    const QStringList lines = QString::fromUtf8(readAll(path)).split(QStringLiteral("\r\n"));
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("网址:")))
            addresses.append(line.mid(3));
    }
    return addresses;
}

// A batch engine over a FakeHost, fetching from a local test server and
// writing into a folder of its own; for the test classes of the batch.
class BatchFixture
{
protected:
    // For a test's init(): false when the folder or the server is missing.
    bool setUpBatch()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<TestHttpServer>();
        m_host = std::make_unique<FakeHost>();
        m_engine = std::make_unique<BatchEngine>(*m_host);
        m_engine->setOutputDirectory(m_dir->path());
        return m_dir->isValid() && m_server->start();
    }

    void tearDownBatch()
    {
        m_engine.reset();
        m_host.reset();
        m_server.reset();
        m_dir.reset();
    }

    // Runs a batch to its end; false when it did not start or end.
    bool runBatch(QueryCommand command)
    {
        QSignalSpy finished(m_engine.get(), &BatchEngine::finished);
        if (!m_engine->start(command))
            return false;
        [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000); }();
        return finished.count() == 1;
    }

    QString at(const QString &path) const { return m_server->url(path).toString(); }
    // The address without its scheme, as a user types it.
    QString typed(const QString &path) const { return at(path).mid(7); }
    QString resultFile(bool xls = false) const { return QString::fromUtf8(readAll(todaysFile(m_dir->path(), xls))); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<TestHttpServer> m_server;
    std::unique_ptr<FakeHost> m_host;
    std::unique_ptr<BatchEngine> m_engine;
};

} // namespace mirelo::test

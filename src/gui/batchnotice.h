#pragma once

#include "runnews.h"

#include <QObject>

namespace mirelo {

class BatchEngine;
class Desktop;
class HistoryRecorder;

// A desktop notification at the end of each batch of the window that found
// sites with new problems (problemNews): how many, and how many recovered.
class BatchNotice final : public QObject
{
    Q_OBJECT
public:
    BatchNotice(BatchEngine &engine, HistoryRecorder &recorder, Desktop &desktop, QObject *parent = nullptr);

private:
    void batchEnded();

    Desktop &m_desktop;
    RunNews m_news;
};

// "3个网站有新问题，1个网站已恢复。": the notice's text.
QString noticeText(const RunNews &news);

} // namespace mirelo

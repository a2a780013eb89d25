#pragma once

#include <QWidget>

class QTimer;

// A thin bar whose chunk keeps sweeping from left to right, for the steps of
// a download whose progress cannot be measured.
class MarqueeProgressBar : public QWidget
{
    Q_OBJECT
public:
    explicit MarqueeProgressBar(QWidget *parent = nullptr);

    int chunkOffset() const { return offset; }

protected:
    void paintEvent(QPaintEvent *event) override;

public slots:
    void onAnimTick();

private:
    int offset = 0;   // x just past the right end of the chunk
    QTimer *animTimer = nullptr;
};

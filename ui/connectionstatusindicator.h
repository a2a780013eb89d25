#pragma once

#include <QWidget>

class QTimer;

// Shows whether a device link is up: five dots with one lit in turn while it
// is not, a solid bar once it is.
class ConnectionStatusIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectionStatusIndicator(QWidget *parent = nullptr);

    void setConnected(bool value);
    bool isConnected() const { return connected; }
    int currentFrame() const { return animFrame; }
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void onAnimTick();

private:
    bool connected = false;
    int animFrame = 0;
    QTimer *animTimer = nullptr;
};

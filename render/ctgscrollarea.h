#pragma once

#include <QImage>
#include <QScrollArea>

class QLabel;

// Shows one image scaled to the viewport's height, scrolling sideways; keeps
// the unscaled image for saving and printing.
class CtgScrollArea : public QScrollArea
{
    Q_OBJECT
public:
    explicit CtgScrollArea(QWidget *parent = nullptr);

    void setImage(const QImage &image);
    const QImage &image() const { return storedImage; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // What the label shows: an image at a size, so that the same scaling is
    // never done twice.
    struct Scaling
    {
        qint64 imageKey = 0;
        QSize size;
        bool operator==(const Scaling &other) const
        {
            return imageKey == other.imageKey && size == other.size;
        }
    };

    void rescale(bool forResize);
    int heightToScaleFor(int viewportWidth, int viewportHeight) const;

    QLabel *pixmapLabel = nullptr;
    QImage storedImage;
    Scaling shown;
    bool waitingForShow = false;
};

// The 1600 x 900 invitation to pick or download a record.
QImage makePlaceholderImage();

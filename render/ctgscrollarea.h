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

    // The room the view has for a page, as a resize would scale for it:
    // barHeight is what the horizontal scroll bar will take when a page
    // brings it, 0 while it is shown (its room is taken already) or cannot
    // come. Read on the user interface thread.
    struct Room
    {
        QSize viewport;
        int barHeight = 0;
        bool operator==(const Room &other) const
        {
            return viewport == other.viewport && barHeight == other.barHeight;
        }
    };
    Room room() const;
    // The size an image is scaled to in a view with that room, and the
    // image so scaled; on any thread.
    static QSize scaledSize(const QSize &imageSize, const Room &room);
    static QImage scaledForRoom(const QImage &image, const Room &room);
    // Shows image given with scaledForRoom(image, room()) done beforehand
    // (on another thread): scaled as a resize scales it, so the scroll bar
    // a page brings does not scale it again; scaled here after all when the
    // room has changed meanwhile.
    void setPrescaledImage(const QImage &image, const QImage &scaled);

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

    QLabel *pixmapLabel = nullptr;
    QImage storedImage;
    Scaling shown;
    QImage prescaled;   // only while setPrescaledImage runs
    bool waitingForShow = false;
};

// The 1600 x 900 invitation to pick or download a record.
QImage makePlaceholderImage();

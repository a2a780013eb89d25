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

private:
    void rescale();

    QLabel *pixmapLabel = nullptr;
    QImage storedImage;
};

// The 1600 x 900 invitation to pick or download a record.
QImage makePlaceholderImage();

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

class Drawer;
class QScrollBar;
class WGraphController;

// One chart panel: a canvas with its scroll bar and graph controls, fed with trace values.
class WDrawer : public QWidget
{
    Q_OBJECT

public:
    explicit WDrawer(QWidget* parent = nullptr);
    ~WDrawer() override;

    void setCapacity(int n);
    void setYAxisCaption(const QString& text);
    void addChart(char motorBank, char typeNumber, const QString& name, const QColor& color);
    // Hands out the panel's own list, not a copy; it is valid as long as this panel exists.
    QList<char>* traceTypes() { return &traceList; }

    Drawer* canvas() const { return drawer; }
    QScrollBar* scrollBar() const { return scroll; }
    WGraphController* graphController() const { return controls; }

public slots:
    void startDrawing();
    void stopDrawing();
    void requestedTraceValue(char motorBank, char typeNumber, int value);
    void handleChangedChartWidth(int width);
    void handleChangedResolution(int resolution);
    void setPaused(bool paused);
    void setPollDelay(int ms);

private slots:
    void scrollBarValueChanged(int value);

private:
    // Created in the constructor and owned through Qt parenting once the layout is set.
    Drawer* drawer;
    QScrollBar* scroll;
    WGraphController* controls;
    QList<char> traceList;
    void updateScrollMinimum();
    // Mirrors the canvas capacity for the scroll arithmetic.
    int capacity = 0;
    // The plotting width in pixels, as last reported by the canvas.
    int chartWidth = 0;
    // Only positive values are stored, so the scroll formula never multiplies by zero or a
    // negative.
    int resolution = 1;
};

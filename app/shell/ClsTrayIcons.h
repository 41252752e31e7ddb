#pragma once
// The tray icon's pictures: still icons for offline and connected, and a cycle of frames while
// acquisition runs.
#include "ShellAddons.h"

#include <QIcon>
#include <QList>
#include <QObject>

class QSystemTrayIcon;
class QTimer;

namespace vqx::app {

class TTrayIcons : public QObject, public ITrayIcons {
public:
    explicit TTrayIcons(QSystemTrayIcon* icon, QObject* parent = nullptr);
    void ShowStill(int index) override;
    void SetCycling(bool on, int intervalMs) override;

    bool Cycling() const;
    int Frame() const { return FFrame; }

    QList<QIcon> Still;   // 0 offline, 1 connected
    QList<QIcon> Frames;  // shown in turn while running

private:
    void NextFrame();

    QSystemTrayIcon* FIcon;
    QTimer* FTimer;
    int FFrame = 0;
};

}  // namespace vqx::app

#pragma once
// Pictures on disk and screenshots for the recorder page tests.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <csignal>
#include <sys/resource.h>

namespace rectest {

// While it lives, no file of this process grows past a few bytes: a write past them fails as on
// a full disk (EFBIG where the disk says ENOSPC), with the signal for it ignored.
class TFullDisk {
public:
    explicit TFullDisk(rlim_t bytes = 16)
    {
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_limit);
        rlimit full = m_limit;
        full.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &full);
    }
    ~TFullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &m_limit);
        std::signal(SIGXFSZ, m_signal);
    }
    TFullDisk(const TFullDisk&) = delete;
    TFullDisk& operator=(const TFullDisk&) = delete;

private:
    rlimit m_limit{};
    void (*m_signal)(int) = nullptr;
};

// A colour picture with a dark frame and a dark diagonal, saved as BMP; answers its path.
inline QString SavePicture(const QString& dir, const QString& name, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(255, 255, 240));
    QPainter p(&image);
    p.setPen(QColor(10, 10, 60));
    p.drawRect(0, 0, w - 1, h - 1);
    p.drawLine(0, 0, w - 1, h - 1);
    p.end();
    const QString path = dir + "/" + name;
    image.save(path, "BMP");
    return path;
}

inline void Shot(QWidget& w, const char* name)
{
    QDir().mkpath(QStringLiteral(VQX_BIN_DIR "/../screenshots"));
    w.grab().save(QStringLiteral(VQX_BIN_DIR "/../screenshots/") + name);
}

}  // namespace rectest

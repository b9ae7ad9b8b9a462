// One agent per desktop session: a named lock in the user's runtime directory. The kernel
// drops the lock when the process ends, however it ends.
#pragma once

#include <QString>

class SingleInstance {
public:
    // directory: where the lock lives; empty means the user's runtime directory.
    explicit SingleInstance(const QString &name, const QString &directory = QString());
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this process now holds the lock; false when another process holds it.
    bool acquire();
    QString lockPath() const { return m_path; }

private:
    QString m_path;
    int m_fd = -1;
};

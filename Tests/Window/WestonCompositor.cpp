/*
 * Runs a Weston compositor as a child process that draws into a window on the test's X server, and
 * reads back the protocol requests it logs. The constructor writes the configuration, starts the
 * process, then waits for its socket and after that for its output window, returning early if a
 * step fails. Configuration, socket, log and trace share one temporary directory.
 */
#include "Window/WestonCompositor.h"

#include "Window/XDisplay.h"

#include "Support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

using namespace std::chrono_literals;

// One inner list per match, holding its captured groups as numbers: a pattern with two groups on
// "set_min_size(640, 360)" gives {640, 360}. A pattern without groups still adds an empty list per
// match, so isEmpty() on the result tells whether anything matched. Captured text that is no int
// becomes 0.
QList<QList<int>> traceMatches(const QString &trace, const QString &pattern)
{
    QList<QList<int>> found;
    auto matches = QRegularExpression(pattern).globalMatch(trace);
    while (matches.hasNext()) {
        const auto match = matches.next();
        QList<int> numbers;
        for (int i = 1; i <= match.lastCapturedIndex(); ++i)
            numbers.append(match.captured(i).toInt());
        found.append(numbers);
    }
    return found;
}

WestonCompositor::WestonCompositor(QSize outputSize, QColor background)
    : m_runtime(QDir::tempPath() + QStringLiteral("/qb-weston-XXXXXX"))
{
    QFile::setPermissions(m_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile config(m_runtime.filePath(QStringLiteral("weston.ini")));
    if (!config.open(QIODevice::WriteOnly))
        return;
    // The colour is written as alpha, red, green, blue in hex: an opaque (16, 32, 48) becomes
    // 0xff102030.
    config.write("[core]\nidle-time=0\n"
                 "[shell]\npanel-position=none\nbackground-color=0x"
                 + QByteArray::number(background.rgba(), 16)
                 + "\nlocking=false\n"
                   "animation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n"
                   "[input-method]\npath=\n");
    config.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(qgetenv("QB_TEST_DISPLAY")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // Makes libwayland print the protocol traffic on standard error, which goes to the file
    // trace() reads.
    environment.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("server"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_process.setProcessEnvironment(environment);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(m_runtime.filePath(QStringLiteral("trace")));
    m_process.start(QStringLiteral("weston"),
                    {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--use-pixman"),
                     QStringLiteral("--socket=qb-weston"), QStringLiteral("--config=") + config.fileName(),
                     QStringLiteral("--width=%1").arg(outputSize.width()), QStringLiteral("--height=%1").arg(outputSize.height()),
                     QStringLiteral("--log=") + m_runtime.filePath(QStringLiteral("weston.log"))});
    if (!m_process.waitForStarted(10000))
        return;
    const QString path = socket();
    // A process that exits early ends the wait at once instead of using up the 20 s.
    if (!TestSupport::waitUntil([&] { return QFile::exists(path) || m_process.state() == QProcess::NotRunning; }, 20s)
        || m_process.state() == QProcess::NotRunning)
        return;
    m_output = XDisplay::waitForWindowOfClass(QStringLiteral("^weston-[0-9]+$"), 20s);
}

WestonCompositor::~WestonCompositor()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString WestonCompositor::failure() const
{
    QFile log(m_runtime.filePath(QStringLiteral("weston.log")));
    const QString said = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    return m_process.errorString() + QLatin1Char('\n') + said.right(2000);
}

QString WestonCompositor::socket() const
{
    // The name must equal the --socket argument, which Weston resolves inside XDG_RUNTIME_DIR.
    return m_runtime.filePath(QStringLiteral("qb-weston"));
}

QString WestonCompositor::trace() const
{
    // Read afresh on each call, since the file grows while Weston runs; an unreadable file gives
    // an empty string.
    QFile file(m_runtime.filePath(QStringLiteral("trace")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

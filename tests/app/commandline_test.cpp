// The command line of tolvane, run in a folder with a few files, standard
// output and standard error captured; and the line the running copy prints
// for handed-over files, read back by a shell.

#include "app/commandline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include "app/startfiles.h"

using namespace tolvane;

namespace {

// What one HandleCommandLine call produced: its exit status, the request's files, skipped flag and
// ask-for-files flag, and everything written to standard output and standard error.
struct Outcome {
    int status = -1;  // -1: the program goes on
    QStringList files;
    bool skipped = false;
    QString out;
    QString err;
    bool askForFiles = false;
};

QString ReadAll(QTemporaryFile& file) {
    // The file was written through the duplicated descriptor, so it is rewound before everything
    // is read back.
    file.seek(0);
    return QString::fromUtf8(file.readAll());
}

// HandleCommandLine with `arguments` after the program's name.
Outcome Run(const QStringList& arguments) {
    // The byte arrays in storage keep argv's strings alive during the call; the program name comes
    // first and a null pointer ends the list, as main would receive it.
    QList<QByteArray> storage{"tolvane"};
    for (const QString& a : arguments) storage << QFile::encodeName(a);
    std::vector<char*> argv;
    for (QByteArray& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    QTemporaryFile out, err;
    if (!out.open() || !err.open()) return {};
    // Flushing before the redirection keeps earlier buffered output out of the capture, and
    // flushing after it keeps the call's output from reaching the real streams.
    std::fflush(stdout);
    std::fflush(stderr);
    // The real descriptors 1 and 2 are saved here and put back with dup2 afterwards, so the test
    // framework's own output still reaches the terminal.
    const int savedOut = ::dup(1), savedErr = ::dup(2);
    ::dup2(out.handle(), 1);
    ::dup2(err.handle(), 2);
    StartRequest start;
    const std::optional<int> status =
        HandleCommandLine(static_cast<int>(storage.size()), argv.data(), start);
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    // A status with no value means the program would go on to start, and it becomes -1.
    return {status.value_or(-1), start.files, start.filesSkipped, ReadAll(out), ReadAll(err),
            start.askForFiles};
}

}  // namespace

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void arguments_data();
    void arguments();
    void quotedPathsReadBackByAShell_data();
    void quotedPathsReadBackByAShell();
    void filesToSendLine();

private:
    // Holds a.txt, "b c.txt", "-a.txt", a folder d and a named pipe p, and is removed with the
    // test object.
    QTemporaryDir dir_;
    QString savedFolder_;
};

void CommandLineTest::initTestCase() {
    QVERIFY(dir_.isValid());
    for (const char* name : {"a.txt", "b c.txt", "-a.txt"}) {
        QFile file(dir_.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(dir_.path()).mkdir("d"));
    // The pipe gives a path that is neither a regular file nor a folder.
    QVERIFY(::mkfifo(QFile::encodeName(dir_.filePath("p")).constData(), 0600) == 0);
    savedFolder_ = QDir::currentPath();
    // The temporary folder becomes the working directory, so relative arguments name its files;
    // cleanupTestCase restores the previous folder.
    QVERIFY(QDir::setCurrent(dir_.path()));
}

void CommandLineTest::cleanupTestCase() { QDir::setCurrent(savedFolder_); }

void CommandLineTest::arguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("files");  // in the test folder; "" for none
    QTest::addColumn<bool>("skipped");
    QTest::addColumn<QString>("out");  // the start of standard output
    QTest::addColumn<QString>("err");  // all of standard error

    // A null string: for out it means no output at all, for err no error text.
    const QString none;
    QTest::newRow("nothing: start")
        << QStringList{} << -1 << QStringList{} << false << none << none;
    QTest::newRow("--help") << QStringList{"--help"} << 0 << QStringList{} << false
                            << "Usage: tolvane [--help | --version]\n"
                               "       tolvane [--send] [--] FILE...\n"
                            << none;
    QTest::newRow("--help wins over files") << QStringList{"a.txt", "--help"} << 0 << QStringList{}
                                            << false << "Usage: tolvane" << none;
    QTest::newRow("--version") << QStringList{"--version"} << 0 << QStringList{} << false
                               << "tolvane " TOLVANE_VERSION "\n"
                               << none;
    QTest::newRow("unknown option")
        << QStringList{"--frobnicate", "a.txt"} << 2 << QStringList{} << false << none
        << "tolvane: unknown argument '--frobnicate'; try 'tolvane --help'\n";
    // A launcher's "Send files…" names none: the files are then asked for.
    QTest::newRow("--send without files")
        << QStringList{"--send"} << -1 << QStringList{} << false << none << none;
    QTest::newRow("a file") << QStringList{"a.txt"} << -1 << QStringList{"a.txt"} << false << none
                            << none;
    QTest::newRow("--send and files in order")
        << QStringList{"--send", "b c.txt", "a.txt"} << -1 << QStringList{"b c.txt", "a.txt"}
        << false << none << none;
    QTest::newRow("./ and an absolute path")
        << QStringList{"./a.txt", "@/b c.txt"} << -1 << QStringList{"a.txt", "b c.txt"} << false
        << none << none;
    QTest::newRow("a missing file is named, the rest go")
        << QStringList{"missing.txt", "a.txt"} << -1 << QStringList{"a.txt"} << true << none
        << "tolvane: no such file: missing.txt\n";
    QTest::newRow("a folder is refused")
        << QStringList{"d", "a.txt"} << -1 << QStringList{"a.txt"} << true << none
        << "tolvane: folders cannot be sent, only files: d\n";
    // When no argument survives the checks the run ends with status 1, and each refused argument
    // gets its own line, in argument order.
    QTest::newRow("nothing left to send: no start")
        << QStringList{"d", "p", "gone"} << 1 << QStringList{} << true << none
        << "tolvane: folders cannot be sent, only files: d\n"
           "tolvane: not a regular file: p\n"
           "tolvane: no such file: gone\n";
    QTest::newRow("after --, every argument is a file")
        << QStringList{"--", "-a.txt", "--send"} << -1 << QStringList{"-a.txt"} << true << none
        << "tolvane: no such file: --send\n";
    QTest::newRow("-- keeps a dashed name a file")
        << QStringList{"--", "-a.txt"} << -1 << QStringList{"-a.txt"} << false << none << none;
    QTest::newRow("a dashed name without --")
        << QStringList{"-a.txt"} << 2 << QStringList{} << false << none
        << "tolvane: unknown argument '-a.txt'; try 'tolvane --help'\n";
}

void CommandLineTest::arguments() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, files);
    QFETCH(bool, skipped);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // Each "@" becomes the test folder's absolute path, so a row can name a file by its full path.
    arguments.replaceInStrings("@", dir_.path());
    const QString folder = QDir::currentPath();
    // Expected files are compared as absolute paths under the current folder, which is the test
    // folder.
    for (QString& file : files) file = folder + "/" + file;

    const Outcome outcome = Run(arguments);
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.err, err);
    // Only the start of standard output is compared, so the --help rows can match on a prefix; an
    // empty expectation requires no output at all.
    QVERIFY2(outcome.out.startsWith(out), qPrintable(outcome.out));
    if (out.isEmpty()) QCOMPARE(outcome.out, QString());
    // Files and flags are checked only when the program would go on; when it exits with a status
    // the request is not examined.
    if (status == -1) {
        QCOMPARE(outcome.files, files);
        QCOMPARE(outcome.skipped, skipped);
        // Only --send alone asks for the files.
        QCOMPARE(outcome.askForFiles, arguments == QStringList{"--send"});
    }
}

void CommandLineTest::quotedPathsReadBackByAShell_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << "/home/ann/report.pdf";
    QTest::newRow("blanks") << "/home/ann/my report (final).pdf";
    QTest::newRow("quotes") << "/tmp/it's \"quoted\"";
    QTest::newRow("shell words") << "/tmp/$HOME `id` $(id) ; & | * ? ~ !x";
    QTest::newRow("Korean") << QString::fromUtf8("/home/민수/보고서.hwp");
    QTest::newRow("line break and tab") << "/tmp/two\nlines\tand tab";
    QTest::newRow("backslash, quote, control") << QString(
        "/tmp/a\\b'c\x01"
        "d\x7f"
        "e");
}

void CommandLineTest::quotedPathsReadBackByAShell() {
    QFETCH(QString, path);
    const QString quoted = ShellQuoted(path);
    // Even a path that contains a line break must quote to a single line.
    QVERIFY2(!quoted.contains('\n'), qPrintable(quoted));
    QProcess shell;
    // bash reads the quoted text as one word and printf writes it back followed by a NUL, so the
    // output must equal the path's UTF-8 bytes exactly.
    shell.start("bash", {"-c", "printf '%s\\0' " + quoted});
    QVERIFY(shell.waitForFinished());
    QCOMPARE(shell.readAllStandardOutput(), path.toUtf8() + '\0');
}

void CommandLineTest::filesToSendLine() {
    QCOMPARE(FilesToSendLine({"/tmp/a b.txt"}), "Tolvane: 1 file to send: '/tmp/a b.txt'");
    // A path with a line break comes out in bash's $'...' form with an escaped \n, while a plain
    // path is single-quoted.
    QCOMPARE(FilesToSendLine({"/a", "/b\nc"}), "Tolvane: 2 files to send: '/a' $'/b\\nc'");
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "commandline_test.moc"

// The task records: status texts, the finished record's output path, and
// copies.
#include <gtest/gtest.h>

#include <QDir>

#include "CryptTask.h"
#include "CryptTestSupport.h"

namespace {

TEST(Records, StatusTexts) {
    struct Case {
        int status;
        const char* error;
        QString text;
    } cases[] = {
        {Task::WAITING, "", "Waiting"},
        {Task::DECRYPTING, "", "Decrypting"},
        {Task::ERROR, "", "Error"},
        {Task::ERROR, "Passphrase doesn't match Code: 1", "Error (Passphrase doesn't match Code: 1)"},
        {Task::ERROR, "50% (x)", "Error (50% (x))"},
        {Task::CANCELLED, "", "Cancelled"},
        {Task::CLEARED, "", "Cleared"},
        {7, "", "Unknown"},
    };
    for (const Case& c : cases) {
        CryptTask task(QStringLiteral("/data/in.tavela-env"));
        task.setStatus(static_cast<Task::STATUS>(c.status));
        task.setErrorString(QString::fromUtf8(c.error));
        EXPECT_EQ(c.text, task.statusText()) << c.status;
    }
}

TEST(Records, NewAndFinishedRecords) {
    CryptTask task(QStringLiteral("/data/report.pdf.tavela-env"));
    EXPECT_EQ(Task::WAITING, task.status());
    EXPECT_EQ(0.0f, task.progress());
    EXPECT_EQ(task.sourcePath(), task.originalPath());
    EXPECT_TRUE(task.outputPath().isEmpty());
    task.setOutputPath(QStringLiteral("/data/report.pdf"));
    task.setStatus(Task::FINISHED);
    EXPECT_EQ("Finished -> " + QDir::toNativeSeparators(QStringLiteral("/data/report.pdf")), task.statusText());
    // The base class alone has no output to name.
    Task plain;
    plain.setStatus(Task::FINISHED);
    EXPECT_EQ(QStringLiteral("Finished"), plain.statusText());
}

TEST(Records, CopiesCarryEveryField) {
    CryptTask task(QStringLiteral("/data/a"));
    task.setPassphrase(QStringLiteral("pw"));
    task.setSourcePath(QStringLiteral("/data/a.tavela-env"));
    task.setOutputPath(QStringLiteral("/data/a(decrypted)"));
    task.inputRenamed = true;
    task.setStatus(Task::ERROR);
    task.setErrorString(QStringLiteral("bad"));
    task.setProgress(0.5f);
    const CryptTask copy(task);
    EXPECT_EQ(task.id(), copy.id());
    EXPECT_EQ(QStringLiteral("pw"), copy.passphrase());
    EXPECT_EQ(task.sourcePath(), copy.sourcePath());
    EXPECT_EQ(QStringLiteral("/data/a"), copy.originalPath());
    EXPECT_EQ(task.outputPath(), copy.outputPath());
    EXPECT_TRUE(copy.inputRenamed);
    EXPECT_EQ(QStringLiteral("Error (bad)"), copy.statusText());
    EXPECT_EQ(0.5f, copy.progress());
    EXPECT_EQ(nullptr, copy.parent());
    task.wipePassphrase();
    EXPECT_TRUE(task.passphrase().isEmpty());
    EXPECT_EQ(QStringLiteral("pw"), copy.passphrase());
    EXPECT_NE(CryptTask().id(), CryptTask().id());
}

}  // namespace

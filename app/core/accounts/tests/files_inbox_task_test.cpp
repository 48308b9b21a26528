// The cloud Files inbox task as the package-inbox manager makes it: chosen
// for a cloud Files account, a kind of package inbox task under its own Qt
// class name, and answering what was downloaded as the package inbox does.
#include <gtest/gtest.h>

#include "AccountManager.h"
#include "CoreAppFixture.h"
#include "CrateoInboxManager.h"
#include "accounts/FilesInboxTask.h"
#include "model/Account.h"

namespace {

class FilesInboxTaskTest : public AppFixture {};

TEST_F(FilesInboxTaskTest, ChosenForCloudAccountsAndActsAsAnInbox) {
    Core::setPayloadFolder(dir("payload"));
    auto cloud = Core::AccountManager::createAccount("Cloud", "https://acme.files.tavela.example", "u", "p");
    auto other = Core::AccountManager::createAccount("Server", "https://files.example.test", "u", "p");
    ASSERT_TRUE(cloud->isCloudAccount());

    auto task = Core::CrateoInboxManager::createTask(cloud);
    auto* files = qobject_cast<Core::FilesInboxTask*>(task.get());
    ASSERT_TRUE(files);
    EXPECT_STREQ(files->metaObject()->className(), "Core::FilesInboxTask");
    EXPECT_TRUE(files->inherits("Core::CrateoInboxTask"));
    EXPECT_EQ(files->account(), cloud);
    EXPECT_EQ(files->properties()->name(), "Cloud Inbox");

    files->properties()->setSequenceId(5);
    files->properties()->addPackageDownloaded("pkg-9");
    struct Case {
        quint64 sequence;
        const char* id;
        bool downloaded;
    } cases[] = {{5, "new", true}, {6, "new", false}, {6, "pkg-9", true}, {7, "PKG-9", false}};
    for (const Case& c : cases) EXPECT_EQ(files->isDownloaded(c.sequence, c.id), c.downloaded) << c.sequence << c.id;

    EXPECT_FALSE(qobject_cast<Core::FilesInboxTask*>(Core::CrateoInboxManager::createTask(other).get()));
    Core::setPayloadFolder(QString());
}

}  // namespace

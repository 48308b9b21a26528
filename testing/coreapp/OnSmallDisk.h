// A fixture of the application frame whose data folder lies on a small disk
// that the test fills and empties (SmallDisk.h): the managers' and the
// settings' data file is a real SQLite file on a real file system that runs
// full. Without the right to mount one, the test skips.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <memory>

#include "SmallDisk.h"
#include "model/CoreServices.h"

template <class Base>
class OnSmallDisk : public Base {
protected:
    void SetUp() override {
        // Mounted before the frame opens anything in the folder.
        disk = std::make_unique<SmallDisk>((this->dataRoot() + QStringLiteral("/var")).toStdString());
        Base::SetUp();
        if (!disk->mounted()) GTEST_SKIP() << "a file system can be mounted by root only";
        ASSERT_TRUE(Core::kvDatabasePath().startsWith(QString::fromStdString(disk->folder())));
    }
    void TearDown() override {
        Base::TearDown();
        disk.reset();
    }

    std::unique_ptr<SmallDisk> disk;
};

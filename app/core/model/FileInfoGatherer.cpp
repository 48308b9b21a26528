// The browse worker's base, which lists nothing.
#include "FileInfoGatherer.h"

namespace Core {

namespace {
constexpr int kStopping = 13;
}

FileInfoGathererBase::FileInfoGathererBase(QObject* parent) : QObject(parent) {}
FileInfoGathererBase::~FileInfoGathererBase() = default;

int FileInfoGathererBase::addRequest(NodeFileModelItem*) { return kStopping; }
void FileInfoGathererBase::stop() {}
void FileInfoGathererBase::setSkipLinkCheck(bool skip) { m_skipLinkCheck = skip; }

void FileInfoGathererBase::handleStart() {
    emit finished();
    deleteLater();
}

}  // namespace Core

#include "moc_FileInfoGatherer.cpp"

// What the preview handler's tests share: a read-only stream over a text
// (the stream the item side hands over), a virtual clock that advances
// only when slept on, and the page record as an item writes it.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "HtmlPreviewHandler.h"
#include "SerializationRegistry.h"

namespace previewtest {

class TextStream final : public tvcom::ComObject<IStream> {
public:
    explicit TextStream(std::string text) : text_(std::move(text)) {}
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        const size_t n = std::min<size_t>(count, text_.size() - position_);
        std::memcpy(buffer, text_.data() + position_, n);
        position_ += n;
        ++reads;
        if (read) *read = static_cast<ULONG>(n);
        return n < count ? S_FALSE : S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
    int reads = 0;

private:
    std::string text_;
    size_t position_ = 0;
};

class VirtualClock final : public Didez::PreviewClock {
public:
    uint64_t ticks() override { return now; }
    void sleep(uint32_t milliseconds) override {
        now += milliseconds;
        ++sleeps;
    }
    uint64_t now = 1000;
    int sleeps = 0;
};

// The stream text an item writes for a page: the record with its type.
inline std::string recordText(const std::string& html) {
    auto record = std::make_shared<Didez::HtmlPreviewData>();
    record->context = "ctx";
    record->html = html;
    return Tavela::Foundation::toJsonString(record, true);
}

}  // namespace previewtest

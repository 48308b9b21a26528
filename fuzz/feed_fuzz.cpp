// Feeds read from a peer that sends arbitrary bytes in arbitrary pieces:
// single-channel exact and minimum reads, and multi-channel reads whose
// frames (0xAF, 0, length, TLV payload) come from the fuzzer. No read may
// hand out more bytes than the peer sent, and data framed by the writer must
// reach the reader's channel unchanged whatever pieces the peer delivers.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tvplatform/tv_feed.h"
#include "tvplatform/tv_feed_priv.h"

namespace {

// The peer: the stream in pieces whose sizes come from a small table, then
// an orderly close (a read of 0).
struct Peer {
    std::string stream;
    size_t pos = 0;
    std::vector<uint8_t> pieces;
    size_t next = 0;
    std::string written;  // what the feed wrote
};

// A feed with its peer beside it; the feed is the first member, so the
// read and write functions find the peer from the feed they are given.
struct PeerFeed {
    tv_feed feed;
    Peer* peer;
};

Peer* peerOf(tv_feed* feed) { return reinterpret_cast<PeerFeed*>(feed)->peer; }

tv_err_t peerRead(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count) {
    Peer* p = peerOf(feed);
    *count = 0;
    // Bytes the feed put back in its read-ahead buffer come first, as the
    // socket reader hands them out.
    if (feed->ahead_len > feed->ahead_pos) {
        for (size_t i = 0; i < nbufs; i++) {
            const size_t n = std::min(bufs[i].iov_len, feed->ahead_len - feed->ahead_pos);
            const unsigned char* at = tv_feed_take_ahead(feed, n);
            if (!at) break;
            std::memcpy(bufs[i].iov_base, at, n);
            *count += n;
        }
        return TV_OK;
    }
    size_t allowed = p->pieces.empty() ? 1 : p->pieces[p->next++ % p->pieces.size()] % 64u + 1u;
    for (size_t i = 0; i < nbufs && allowed && p->pos < p->stream.size(); i++) {
        size_t n = std::min({bufs[i].iov_len, allowed, p->stream.size() - p->pos});
        std::memcpy(bufs[i].iov_base, p->stream.data() + p->pos, n);
        p->pos += n;
        *count += n;
        allowed -= n;
    }
    return TV_OK;
}

tv_err_t peerWrite(tv_feed* feed, tv_iovec* bufs, size_t nbufs, size_t* count) {
    Peer* p = peerOf(feed);
    *count = 0;
    for (size_t i = 0; i < nbufs; i++) {
        p->written.append(static_cast<const char*>(bufs[i].iov_base), bufs[i].iov_len);
        *count += bufs[i].iov_len;
    }
    return TV_OK;
}

void attach(PeerFeed* pf, Peer* peer) {
    std::memset(&pf->feed, 0, sizeof pf->feed);
    tv_sock none{-1};
    FUZZ_CHECK(tv_feed_init_socket(&pf->feed, none, none) == TV_OK);
    pf->peer = peer;
    pf->feed.read_fn = peerRead;
    pf->feed.write_fn = peerWrite;
}

const unsigned kTimeoutMs = 1000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 100000) return 0;
    tvfuzz::FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    Peer peer;
    std::string pieces = in.until('\n');
    peer.pieces.assign(pieces.begin(), pieces.end());
    std::string control = in.until('\n');
    peer.stream = in.rest();

    PeerFeed pf;
    attach(&pf, &peer);
    tv_feed& feed = pf.feed;
    size_t delivered = 0;
    std::vector<uint8_t> buf(TV_FEED_FRAME_MAX + 1);

    if ((mode & 1) == 0) {
        // Single channel: lengths from the control text.
        for (size_t i = 0; i < control.size() && peer.pos < peer.stream.size(); i++) {
            size_t want = static_cast<uint8_t>(control[i]) * 7u % 600u + 1u;
            size_t got = 0;
            tv_err_t rc = (i % 2) ? tv_feed_read_timeout(&feed, buf.data(), want, &got, kTimeoutMs)
                                  : tv_feed_read_min(&feed, buf.data(), want, want / 2 + 1, &got, kTimeoutMs);
            FUZZ_CHECK(got <= want);
            delivered += got;
            FUZZ_CHECK(std::memcmp(buf.data(), peer.stream.data() + delivered - got, got) == 0);
            if (rc != TV_OK) break;
        }
        FUZZ_CHECK(delivered <= peer.stream.size());
        TV_IGNORE_RESULT(tv_feed_destroy(&feed), "tear-down: nothing is left to do if it fails");
        return 0;
    }

    FUZZ_CHECK(tv_feed_enable_channels(&feed) == TV_OK);
    // Multi-channel: each control byte asks one channel for some bytes.
    for (size_t i = 0; i < control.size() && i < 400; i++) {
        int channel = static_cast<uint8_t>(control[i]) % TV_FEED_CHANNELS;
        size_t want = static_cast<uint8_t>(control[i]) / 16u * 97u % 1024u + 1u;
        if (static_cast<uint8_t>(control[i]) == 0xFF) want = TV_FEED_FRAME_MAX;
        size_t got = 0;
        tv_err_t rc = tv_feed_read_channel(&feed, buf.data(), want, &got, kTimeoutMs, channel);
        FUZZ_CHECK(got <= want);
        delivered += got;
        if (rc != TV_OK && rc != TV_EWRONGCHANNEL) break;
    }
    // Queued data is part of what arrived, never more than was sent.
    FUZZ_CHECK(delivered <= peer.stream.size());
    TV_IGNORE_RESULT(tv_feed_destroy(&feed), "tear-down: nothing is left to do if it fails");

    // Frames the feed writes itself, after raw bytes that do not start a frame,
    // read back on their channels.
    if (mode & 2) {
        Peer loop;
        PeerFeed pw;
        attach(&pw, &loop);
        tv_feed& writer = pw.feed;
        FUZZ_CHECK(tv_feed_enable_channels(&writer) == TV_OK);
        const std::string payload = peer.stream.substr(0, 3000);
        const int channel = 1 + mode / 4 % (TV_FEED_CHANNELS - 1);
        size_t sent = 0;
        FUZZ_CHECK(tv_feed_write_channel(&writer, payload.data(), payload.size(), &sent, kTimeoutMs, channel) == TV_OK);
        FUZZ_CHECK(sent == payload.size());
        TV_IGNORE_RESULT(tv_feed_destroy(&writer), "tear-down: nothing is left to do if it fails");

        Peer back;
        back.pieces = peer.pieces;
        back.stream = loop.written;
        PeerFeed pr;
        attach(&pr, &back);
        tv_feed& reader = pr.feed;
        FUZZ_CHECK(tv_feed_enable_channels(&reader) == TV_OK);
        std::string got;
        for (int guard = 0; got.size() < payload.size() && guard < 1000; guard++) {
            size_t n = 0;
            tv_err_t rc = tv_feed_read_channel(&reader, buf.data(), 512, &n, kTimeoutMs, channel);
            FUZZ_CHECK(rc == TV_OK);
            FUZZ_CHECK(n > 0 || payload.empty());
            got.append(reinterpret_cast<const char*>(buf.data()), n);
        }
        FUZZ_CHECK(got == payload);
        TV_IGNORE_RESULT(tv_feed_destroy(&reader), "tear-down: nothing is left to do if it fails");
    }
    return 0;
}

// The stream providers: the byte streams they write and read, checked
// through real pipes with child processes that hold the provider's standard
// input or output.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RazaTestSupport.h"
#include "raza.h"
#include "tvplatform/tv_base64.h"

namespace {

std::string B64(const std::string& text) {
    char out[1024];
    EXPECT_EQ(TV_OK, tv_base64_encode(text.data(), text.size(), out, sizeof out));
    return out;
}

// Runs body in a child whose standard output is a pipe; returns what the
// child wrote and its exit status in *status.
std::string Run_writer(const std::function<int()>& body, int* status) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        _exit(body());
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, status, 0);
    return out;
}

// Runs body in a child whose standard input is a pipe fed with input;
// returns the child's exit status.
int Run_reader(const std::string& input, const std::function<int()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        _exit(body());
    }
    close(fds[0]);
    if (!input.empty() && write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return -1;
    close(fds[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

raza_buf Buf(const std::string& s) {
    return raza_buf{static_cast<uint32_t>(s.size()), reinterpret_cast<unsigned char*>(const_cast<char*>(s.data()))};
}

// One file onto the tar stream: header, offset line, chunks, end.
int Tar_file(raza_ctx* ctx, const std::string& path, int64_t size, int64_t offset,
             const std::vector<std::string>& chunks) {
    void* h = nullptr;
    if (ctx->ops.openwrite(ctx, nullptr, &h, B64(path).c_str(), size, 0, nullptr, nullptr, nullptr)) return 10;
    if (ctx->ops.startwrite(ctx, nullptr, h, offset)) return 11;
    int64_t off = offset;
    for (const auto& c : chunks) {
        raza_buf b = Buf(c);
        if (ctx->ops.write(ctx, nullptr, h, 0, off, &b)) return 12;
        off += static_cast<int64_t>(c.size());
    }
    if (ctx->ops.write(ctx, nullptr, h, 0, off, nullptr) != TV_EEND) return 13;
    return ctx->ops.close(ctx, nullptr, h) ? 14 : 0;
}

TEST(StreamProviders, TarStreamLayout) {
    int status = 0;
    std::string out = Run_writer(
        [] {
            raza_ctx* ctx = Make_ctx(raza_stdio_tar_provider_init, "stdio-tar:///");
            if (!ctx) return 1;
            // the second file comes in two chunks: no seek on the pipe
            int rc = Tar_file(ctx, "a/b", 5, 0, {"hello"});
            if (!rc) rc = Tar_file(ctx, "c", 103, 100, {"x", "yz"});
            raza_provider_free(&ctx);
            return rc;
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ(std::string("File: a/b\nSize: 5\n\nhello"
                          "File: c\nSize: 103\nOffset: 100\n\nxyz"),
              out);
}

TEST(StreamProviders, TarRefusesNamedPipesAndBadNames) {
    raza_ctx* ctx = Make_ctx(raza_stdio_tar_provider_init, "stdio-tar:///base");
    ASSERT_NE(nullptr, ctx);
    Provider_lines().clear();
    void* h = nullptr;
    std::string with_pipe = B64("f") + "?" + B64("/tmp/fifo");
    EXPECT_EQ(TV_EINVAL, ctx->ops.openwrite(ctx, nullptr, &h, with_pipe.c_str(), 1, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, Count_lines("openwrite(): named pipes not supported"));
    EXPECT_NE(TV_OK, ctx->ops.openwrite(ctx, nullptr, &h, "!!not base64!!", 1, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(TV_EDOCROOT, ctx->ops.openwrite(ctx, nullptr, &h, B64("../x").c_str(), 1, 0, nullptr, nullptr, nullptr));
    // directory and item operations are not offered
    tv_stat st{};
    EXPECT_EQ(TV_OK, raza_file_stat(ctx, "anything", &st, 3, 0));
    EXPECT_EQ(1, st.type);
    EXPECT_EQ(040666, st.mode);
    raza_dir* d = nullptr;
    EXPECT_EQ(TV_ENOENT, raza_dir_open(ctx, "", &d, 0));
    EXPECT_EQ(TV_ENOENT, raza_item_delete(ctx, "x", 0));
    raza_provider_free(&ctx);
}

TEST(StreamProviders, StdioWritesConsecutiveChunks) {
    int status = 0;
    std::string out = Run_writer(
        [] {
            raza_ctx* ctx = Make_ctx(raza_stdio_provider_init, "stdio://");
            if (!ctx) return 1;
            void* h = nullptr;
            if (ctx->ops.openwrite(ctx, nullptr, &h, "f", 6, 0, nullptr, nullptr, nullptr)) return 2;
            std::string abc = "abc", def = "def", zz = "zz";
            raza_buf a = Buf(abc), b = Buf(def);
            if (ctx->ops.write(ctx, nullptr, h, 0, 0, &a) || ctx->ops.write(ctx, nullptr, h, 0, 3, &b)) return 3;
            // a chunk that is not next cannot be placed on a pipe
            raza_buf c = Buf(zz);
            if (ctx->ops.write(ctx, nullptr, h, 0, 100, &c) == TV_OK) return 4;
            if (ctx->ops.write(ctx, nullptr, h, 0, 6, nullptr) != TV_EEND) return 5;
            ctx->ops.close(ctx, nullptr, h);
            raza_provider_free(&ctx);
            return 0;
        },
        &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_EQ("abcdef", out);
}

// Reads standard input in chunks of `chunk` bytes through a "stdio" provider
// that declares `declared` bytes; exit status: 0 when the reads give the
// codes expected, the failing step otherwise.
int Read_stdin(const char* declared, uint32_t chunk, const std::vector<tv_err_t>& codes) {
    raza_ctx* ctx = Make_ctx(raza_stdio_provider_init, "stdio://", nullptr, declared);
    if (!ctx) return 100;
    void* h = nullptr;
    if (ctx->ops.openread(ctx, nullptr, &h, "in", 0)) return 101;
    std::vector<unsigned char> data(chunk);
    int64_t off = 0;
    int step = 1;
    for (tv_err_t want : codes) {
        raza_buf b{chunk, data.data()};
        tv_err_t rc = ctx->ops.read(ctx, nullptr, h, 0, off, chunk, &b);
        if (rc != want) return step;
        off += b.len;
        ++step;
    }
    ctx->ops.close(ctx, nullptr, h);
    raza_provider_free(&ctx);
    return 0;
}

TEST(StreamProviders, StdioInputLengthMustMatch) {
    struct Case {
        std::string input;
        const char* declared;
        uint32_t chunk;
        std::vector<tv_err_t> codes;
    } cases[] = {
        {std::string(10, 'a'), "10", 10, {TV_OK, TV_EEND}},
        {std::string(10, 'a'), "10", 4, {TV_OK, TV_OK, TV_EEND}},
        {std::string(12, 'a'), "10", 16, {TV_EINVAL}},
        {std::string(8, 'a'), "10", 16, {TV_EINVAL}},
        {"", "", 4, {TV_EEND}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(0, Run_reader(c.input, [&] { return Read_stdin(c.declared, c.chunk, c.codes); }))
            << c.input.size() << " bytes, declared " << c.declared << ", chunk " << c.chunk;
    }
    // A read at another offset than the position is refused.
    EXPECT_EQ(0, Run_reader("abcdef", [] {
                  raza_ctx* ctx = Make_ctx(raza_stdio_provider_init, "stdio://", nullptr, "6");
                  void* h = nullptr;
                  if (!ctx || ctx->ops.openread(ctx, nullptr, &h, "in", 0)) return 1;
                  unsigned char d[4];
                  raza_buf b{4, d};
                  if (ctx->ops.read(ctx, nullptr, h, 0, 2, 4, &b) != TV_EINVAL || b.len != 0) return 2;
                  return Count_lines("wrong offset 2  pos 0") == 1 ? 0 : 3;
              }));
}

TEST(StreamProviders, TarInputStopsAtTheDeclaredLength) {
    // The reader never asks past the declared length, so the next file's
    // bytes stay in the stream.
    EXPECT_EQ(0, Run_reader("12345NEXT", [] {
                  raza_ctx* ctx = Make_ctx(raza_stdio_tar_provider_init, "stdio-tar://", nullptr, "5");
                  void* h = nullptr;
                  if (!ctx || ctx->ops.openread(ctx, nullptr, &h, "f", 0)) return 1;
                  unsigned char d[16];
                  raza_buf b{16, d};
                  if (ctx->ops.read(ctx, nullptr, h, 0, 0, 16, &b) != TV_EEND || b.len != 5) return 2;
                  if (memcmp(d, "12345", 5) != 0) return 3;
                  char rest[8] = {};
                  return read(STDIN_FILENO, rest, 4) == 4 && memcmp(rest, "NEXT", 4) == 0 ? 0 : 4;
              }));
    // Input that ends early is an error.
    EXPECT_EQ(0, Run_reader("123", [] {
                  raza_ctx* ctx = Make_ctx(raza_stdio_tar_provider_init, "stdio-tar://", nullptr, "5");
                  void* h = nullptr;
                  if (!ctx || ctx->ops.openread(ctx, nullptr, &h, "f", 0)) return 1;
                  unsigned char d[16];
                  raza_buf b{16, d};
                  return ctx->ops.read(ctx, nullptr, h, 0, 0, 16, &b) == TV_EINVAL && b.len == 3 ? 0 : 2;
              }));
}

TEST(StreamProviders, OneReadingStreamPerContext) {
    raza_ctx* ctx = Make_ctx(raza_stdio_provider_init, "stdio://", nullptr, "4");
    ASSERT_NE(nullptr, ctx);
    Provider_lines().clear();
    void* h = nullptr;
    void* h2 = nullptr;
    ASSERT_EQ(TV_OK, ctx->ops.openread(ctx, nullptr, &h, "a", 0));
    EXPECT_EQ(TV_EINVAL, ctx->ops.openread(ctx, nullptr, &h2, "a", 0));
    EXPECT_EQ(1, Count_lines("FAILED, multiple requests from stdin specified"));
    ctx->ops.close(ctx, nullptr, h);
    raza_provider_free(&ctx);
}

TEST(StreamProviders, DeclaredLengths) {
    struct Case {
        raza_init_fn init;
        const char* docroot;
        const char* config;
        bool ok;
        uint64_t size;
        const char* line;
    } cases[] = {
        {raza_faux_provider_init, "faux://", "10M", true, 10485760, nullptr},
        {raza_faux_provider_init, "faux://", "7E", true, 7ULL << 60, nullptr},
        {raza_faux_provider_init, "faux://", "8E", false, 0, "Invalid faux scheme length parameter 8E"},
        {raza_faux_provider_init, "faux://", "3k", true, 3072, nullptr},
        {raza_faux_provider_init, "faux://", "12", true, 12, nullptr},
        {raza_faux_provider_init, "faux://", "", true, 0, nullptr},
        {raza_faux_provider_init, "faux://", "5X", false, 0, "Invalid faux scheme length parameter 5X, eptr = X"},
        {raza_faux_provider_init, "faux://", "-3", false, 0, "Invalid faux scheme length parameter -3"},
        {raza_faux_provider_init, "faux://", "-3G", false, 0, "Invalid faux scheme length parameter -3G"},
        {raza_faux_provider_init, "faux://", "99999999999999999999", false, 0, "Invalid faux scheme length"},
        {raza_faux_provider_init, "faux:///x?2G", nullptr, true, 2ULL << 30, nullptr},
        {raza_stdio_provider_init, "stdio://", "10", true, 10, nullptr},
        {raza_stdio_provider_init, "stdio://", "10k", false, 0, "Invalid stdio stdin file length parameter 10k"},
        {raza_stdio_tar_provider_init, "stdio-tar://", "7 ", false, 0, "Invalid stdiotar stdin file length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.docroot) + " " + (c.config ? c.config : "(none)"));
        Provider_lines().clear();
        raza_ctx* ctx = Make_ctx(c.init, c.docroot, nullptr, c.config);
        EXPECT_EQ(c.ok, ctx != nullptr);
        if (c.line) {
            EXPECT_EQ(1, Count_lines(c.line));
        }
        if (!ctx) continue;
        tv_stat st{};
        EXPECT_EQ(TV_OK, raza_file_stat(ctx, "x", &st, 3, 0));
        EXPECT_EQ(c.size, st.size);
        raza_provider_free(&ctx);
    }
}

TEST(StreamProviders, FauxReadsZerosAndDiscardsWrites) {
    raza_ctx* ctx = Make_ctx(raza_faux_provider_init, "faux://", nullptr, "1K");
    ASSERT_NE(nullptr, ctx);
    tv_stat st{};
    ASSERT_EQ(TV_OK, raza_file_stat(ctx, "any", &st, 3, 0));
    EXPECT_EQ(2, st.type);
    EXPECT_EQ(0100666, st.mode);
    EXPECT_GT(st.mod_time, 0);
    void* h = nullptr;
    ASSERT_EQ(TV_OK, ctx->ops.openread(ctx, nullptr, &h, "any", 0));
    unsigned char data[64];
    memset(data, 0xAA, sizeof data);
    raza_buf b{sizeof data, data};
    for (int i = 0; i < 3; i++) EXPECT_EQ(TV_OK, ctx->ops.read(ctx, nullptr, h, 0, i * 64, 64, &b));
    EXPECT_EQ(std::vector<unsigned char>(64, 0), std::vector<unsigned char>(data, data + 64));
    ctx->ops.close(ctx, nullptr, h);
    void* second = nullptr;
    EXPECT_EQ(TV_EINVAL, ctx->ops.openread(ctx, nullptr, &second, "any", 0));
    ASSERT_EQ(TV_OK, ctx->ops.openwrite(ctx, nullptr, &h, "out", 0, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(TV_OK, ctx->ops.startwrite(ctx, nullptr, h, 0));
    EXPECT_EQ(TV_OK, ctx->ops.write(ctx, nullptr, h, 0, 0, &b));
    EXPECT_EQ(TV_EEND, ctx->ops.write(ctx, nullptr, h, 0, 64, nullptr));
    ctx->ops.close(ctx, nullptr, h);
    uint64_t size = 5;
    char buf[5] = {'q', 'q', 'q', 'q', 'q'};
    EXPECT_EQ(TV_OK, raza_file_contents(ctx, "any", &size, buf, 0));
    EXPECT_EQ(5u, size);
    EXPECT_EQ('q', buf[0]);
    raza_provider_free(&ctx);
}

}  // namespace

/* DREXMGR management messages: the line protocol spoken on the loopback
 * management channel between the transfer program and whoever controls or
 * watches it.
 *
 * A message is a header line "DREXMGR <version>", a "Type: <command>" line,
 * field lines "<name>: <value>" and an empty line; lines end in a line feed
 * (a carriage return before it is tolerated by the readers). This file holds
 * the three vocabularies (commands, field names, error codes), the parsed
 * record, the general reader and the writer, and the strict parser for hosts
 * that hand over one message at a time.
 *
 * Thread rule: nothing here keeps state between calls; the tables are
 * constant and every work buffer belongs to one call. Any thread may call any
 * function with its own record, buffer or socket; reading and writing one
 * socket from two threads at once is the caller's to prevent. */
#ifndef TV_MGMT_H
#define TV_MGMT_H

#include <stddef.h>
#include <stdint.h>

#include "tvplatform/tv_sock.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the protocol. */
#define TV_MGMT_NUM_COMMANDS 21
#define TV_MGMT_NUM_FIELDS 151
#define TV_MGMT_VALUE_SIZE 4096   /* a slot: at most 4095 value bytes and the terminator */
#define TV_MGMT_MAX_MESSAGE 10240 /* bytes of one message, carriage returns not counted */
#define TV_MGMT_MAX_ERROR 58

/* Command codes, in table order. Codes 12 and 15 share the name
 * "NOTIFICATION"; a name maps back to the first, 12. */
enum tv_mgmt_command {
    TV_MGMT_NOP = 0,
    TV_MGMT_START = 1,
    TV_MGMT_QUERY = 2,
    TV_MGMT_QUERYRSP = 3,
    TV_MGMT_STATS = 4,
    TV_MGMT_STOP = 5,
    TV_MGMT_ERROR = 6,
    TV_MGMT_CANCEL = 7,
    TV_MGMT_DONE = 8,
    TV_MGMT_RATE = 9,
    TV_MGMT_FILEERROR = 10,
    TV_MGMT_SESSION = 11,
    TV_MGMT_NOTIFICATION = 12,
    TV_MGMT_INIT = 13,
    TV_MGMT_VLINK = 14,
    TV_MGMT_NOTIFICATION2 = 15,
    TV_MGMT_PUT = 16,
    TV_MGMT_WRITE = 17,
    TV_MGMT_CLOSE = 18,
    TV_MGMT_SKIP = 19,
    TV_MGMT_ARGSTOP = 20
};

/* The field names in code order; the record's slot of a field has the same
 * index. TV_MGMT_F_<name> is the code of each. */
#define TV_MGMT_FIELD_LIST(X)  \
    X(Type)                    \
    X(File)                    \
    X(Size)                    \
    X(Written)                 \
    X(Bytescont)               \
    X(Rate)                    \
    X(Loss)                    \
    X(Query)                   \
    X(Code)                    \
    X(Password)                \
    X(Progress)                \
    X(Remaining)               \
    X(Elapsed)                 \
    X(RexInfo)                 \
    X(BlockInfo)               \
    X(DiskInfo)                \
    X(RateInfo)                \
    X(MinRate)                 \
    X(Description)             \
    X(Elapsedusec)             \
    X(ServiceLevel)            \
    X(SessionId)               \
    X(User)                    \
    X(Host)                    \
    X(Encryption)              \
    X(Adaptive)                \
    X(Direction)               \
    X(Remote)                  \
    X(Port)                    \
    X(UserStr)                 \
    X(CommandId)               \
    X(StartByte)               \
    X(EndByte)                 \
    X(Token)                   \
    X(Cookie)                  \
    X(QueryResponse)           \
    X(Source)                  \
    X(Destination)             \
    X(BWMeasurement)           \
    X(BWInfo)                  \
    X(PMTU)                    \
    X(TransferBytes)           \
    X(FileBytes)               \
    X(Operation)               \
    X(Delay)                   \
    X(PreTransferFiles)        \
    X(PreTransferDirs)         \
    X(PreTransferSpecial)      \
    X(PreTransferFailed)       \
    X(PartialPreTransferBytes) \
    X(PreTransferBytes)        \
    X(Priority)                \
    X(Transport)               \
    X(VlinkID)                 \
    X(VlinkOn)                 \
    X(VlinkCapIn)              \
    X(VlinkCapOut)             \
    X(ManifestFile)            \
    X(ArgScansAttempted)       \
    X(ArgScansCompleted)       \
    X(PathScansAttempted)      \
    X(PathScansFailed)         \
    X(PathScansIrregular)      \
    X(PathScansExcluded)       \
    X(DirScansCompleted)       \
    X(FileScansCompleted)      \
    X(DirCreatesAttempted)     \
    X(DirCreatesFailed)        \
    X(DirCreatesPassed)        \
    X(TransfersAttempted)      \
    X(TransfersFailed)         \
    X(TransfersPassed)         \
    X(TransfersSkipped)        \
    X(FallbackProtocol)        \
    X(RetryTimeout)            \
    X(PreTransferExcluded)     \
    X(XferId)                  \
    X(XferRetry)               \
    X(Tags)                    \
    X(DrexFileArgIndex)        \
    X(ArgTransfersStatus)      \
    X(ArgTransfersAttempted)   \
    X(ArgTransfersFailed)      \
    X(ArgTransfersPassed)      \
    X(ArgTransfersSkipped)     \
    X(DrexFileID)              \
    X(RateCap)                 \
    X(MinRateCap)              \
    X(PolicyCap)               \
    X(PriorityCap)             \
    X(RateLock)                \
    X(MinRateLock)             \
    X(PolicyLock)              \
    X(FileChecksum)            \
    X(ServerHostname)          \
    X(ServerNodeId)            \
    X(ClientNodeId)            \
    X(ServerClusterId)         \
    X(ClientClusterId)         \
    X(FileChecksumType)        \
    X(ServerDocroot)           \
    X(ClientDocroot)           \
    X(NodeUser)                \
    X(ClientUser)              \
    X(SourcePrefix)            \
    X(RemoteAddress)           \
    X(TCPPort)                 \
    X(Cipher)                  \
    X(ResumePolicy)            \
    X(CreatePolicy)            \
    X(ManifestPolicy)          \
    X(Precalc)                 \
    X(OverwritePolicy)         \
    X(RTTAutocorrect)          \
    X(TimePolicy)              \
    X(ManifestPath)            \
    X(ManifestInprogress)      \
    X(PartialFiles)            \
    X(FilesEncrypt)            \
    X(FilesDecrypt)            \
    X(DatagramSize)            \
    X(PrepostCommand)          \
    X(XoptFlags)               \
    X(VLinkVersion)            \
    X(PeerVLinkVersion)        \
    X(VLinkLocalEnabled)       \
    X(VLinkLocalId)            \
    X(VLinkLocalCL)            \
    X(VLinkRemoteEnabled)      \
    X(VLinkRemoteId)           \
    X(VLRemoteCL)              \
    X(DSPipelineDepth)         \
    X(PeerDSPipelineDepth)     \
    X(LocalIP)                 \
    X(SourceBase)              \
    X(ReadBlockSize)           \
    X(WriteBlockSize)          \
    X(ClusterNumNodes)         \
    X(ClusterNodeId)           \
    X(MoveRange)               \
    X(MoveRangeLow)            \
    X(MoveRangeHigh)           \
    X(Keepalive)               \
    X(TestLogin)               \
    X(UseProxy)                \
    X(ProxyIP)                 \
    X(RateControlAlgorithm)    \
    X(ClientMacAddress)        \
    X(Offset)                  \
    X(ChunkSize)               \
    X(PostTransferValidation)

#define TV_MGMT_FIELD_ENUM(name) TV_MGMT_F_##name,
enum tv_mgmt_field { TV_MGMT_FIELD_LIST(TV_MGMT_FIELD_ENUM) TV_MGMT_F_COUNT };
#undef TV_MGMT_FIELD_ENUM

/* One message in memory. It is large (about 600 KiB): the owner allocates it
 * on the heap once and reuses it. A slot whose first byte is 0 is an absent
 * field; slot 0 holds the Type line's value. */
typedef struct tv_mgmt_args {
    uint16_t version; /* the header's protocol version */
    int32_t command;  /* 0 to 20; the writer also takes -1: the code of slot 0's name */
    char values[TV_MGMT_NUM_FIELDS][TV_MGMT_VALUE_SIZE];
} tv_mgmt_args;

/* Results of the readers. */
enum {
    TV_MGMT_READ_OK = 0,
    TV_MGMT_READ_ERROR = -1,  /* the receive failed */
    TV_MGMT_READ_CLOSED = -2, /* the peer closed, also in the middle of a message */
    TV_MGMT_READ_INVALID = -3 /* no valid message (its bytes are consumed) */
};

/* Results of the writers. */
enum {
    TV_MGMT_WRITE_OK = 0,
    TV_MGMT_WRITE_BAD_COMMAND = 1, /* also for a null buffer or record */
    TV_MGMT_WRITE_NO_MEMORY = 2,
    TV_MGMT_WRITE_OVERFLOW = 3 /* also a short send */
};

/* Results of the strict host-message parser. */
enum { TV_MGMT_HOST_OK = 0, TV_MGMT_HOST_BAD_NAME = 1, TV_MGMT_HOST_BAD_LINE = 2 };

/* Names and texts; "Undefined" past the end of each table (codes are
 * unsigned, so a negative code reads as a large one). */
const char* tv_mgmt_cmd2str(unsigned int command);
const char* tv_mgmt_field2str(unsigned int field);
const char* tv_mgmt_err2str(unsigned int code);

/* The command code of a name: first match in table order; 0 both for "NOP"
 * and for a name that is not in the table. */
int tv_mgmt_str2cmd(const char* name);
/* The field code of a name, or -1 (names are compared case-sensitively). */
int tv_mgmt_str2field(const char* name, size_t len);

/* 1 when a failed transfer with this error code is worth retrying. */
int tv_mgmt_err_is_retryable(unsigned int code);
/* 1: every code can resume. */
int tv_mgmt_err_is_resumable(unsigned int code);

/* 0; version and command 0, every slot empty. */
int tv_mgmt_init_args(tv_mgmt_args* args);

/* "<name> <value> | " for every slot with a value, in code order, as a new
 * text the caller frees with free(); null when memory runs out or the text
 * would pass 10240 bytes. */
char* tv_mgmt_args2str(const tv_mgmt_args* args);

/* Writes the record as one message into out. *size is the capacity on entry
 * and the message length (without the terminating zero it also writes) on
 * success; -1 when the finished message and its terminator did not fit. The
 * caller's buffer is untouched on failure. */
int tv_mgmt_write_msg_buf(char* out, int* size, const tv_mgmt_args* args);
/* As above at out + *pos into capacity - *pos; *pos advances by the message
 * length on success. pos may be null (position 0). */
int tv_mgmt_write_msg_buf_to(char* out, const tv_mgmt_args* args, int capacity, int* pos);
/* Writes the message and hands it to the socket in one send; a short send is
 * TV_MGMT_WRITE_OVERFLOW. */
int tv_mgmt_send_msg(tv_sock* sock, const tv_mgmt_args* args);
/* Hands len bytes of written messages to the socket, sending again after a
 * short send; *sent gets the bytes that left, len unless the result is
 * TV_MGMT_WRITE_OVERFLOW. */
int tv_mgmt_send_bytes(tv_sock* sock, const char* data, size_t len, size_t* sent);

/* Reads one message from a blocking socket, one byte per receive so nothing
 * after the message leaves the socket. After READ_ERROR or READ_CLOSED the
 * socket is of no further use to the reader. */
int tv_mgmt_read_msg(tv_sock* sock, tv_mgmt_args* args);
/* A connection's reader: one receive takes what the socket holds, and what
 * lies past a message's end stays here for the next read. The socket's
 * readiness no longer shows those bytes: tv_mgmt_reader_pending does. */
typedef struct tv_mgmt_reader {
    tv_sock sock;
    char* data; /* allocated by the first read */
    size_t start, len;
} tv_mgmt_reader;
void tv_mgmt_reader_init(tv_mgmt_reader* reader, tv_sock sock);
/* Frees the buffer; the socket stays open. */
void tv_mgmt_reader_free(tv_mgmt_reader* reader);
/* As tv_mgmt_read_msg, with the bytes left by earlier reads first. */
int tv_mgmt_reader_read(tv_mgmt_reader* reader, tv_mgmt_args* args);
/* Bytes received and not yet read. */
size_t tv_mgmt_reader_pending(const tv_mgmt_reader* reader);
/* Reads one message from text (len 0: up to its zero byte); the end of the
 * data also ends a message. */
int tv_mgmt_read_msg_buf(const char* text, size_t len, tv_mgmt_args* args);
/* As above from text + *pos, of len bytes in all; *pos advances by every byte
 * consumed, also when the message is refused, so a caller walking a buffer
 * reads on. pos may be null. */
int tv_mgmt_read_msg_buf_to(tv_mgmt_args* args, const char* text, size_t len, size_t* pos);

/* Parses exactly one message of version 2 or 4 from [start, end): 0 (also for
 * white space only, which leaves the record alone), TV_MGMT_HOST_BAD_NAME for
 * a bad header, an unknown name or command or no Type line,
 * TV_MGMT_HOST_BAD_LINE for a malformed field line. */
int tv_mgmt_parse_host_msg(const char* start, const char* end, tv_mgmt_args* args);

/* Returns nonzero to stop the batch. */
typedef int (*tv_mgmt_host_msg_fn)(void* user, tv_mgmt_args* args);
/* Cuts text into messages and hands each complete one, parsed strictly, to
 * the callback; messages of white space only are skipped. 0 when all were
 * handed over (bytes after the last complete message are left), 22 at the
 * first parse failure or when the callback asks to stop. */
int tv_mgmt_process_host_msgs(const char* text, size_t len, tv_mgmt_args* args, tv_mgmt_host_msg_fn fn, void* user);

#ifdef __cplusplus
}
#endif

#endif

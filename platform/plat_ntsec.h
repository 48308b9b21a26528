/* File security descriptors stand-in: an owner, a group and a discretionary
 * access list per file, in the descriptor text form of revision 1
 * ("O:<sid>G:<sid>D:<flags>(<ace>)..."), kept per path in the extended
 * attribute "user.tavela.ntsec".
 *
 * The descriptors are data only: nothing here reads or changes the POSIX
 * mode, owner or group of a file, and nothing grants or refuses access by
 * them. A path without the attribute has an empty descriptor (no owner, no
 * group, no access list). Every text that comes in is checked against the
 * grammar before it is kept; a malformed stored text is refused on reading.
 *
 * Setting an access list that is not protected takes in the inheritable
 * entries of the parent folder's list (marked inherited), as a file moved
 * into a folder takes its folder's rights.
 *
 * Tests watch the calls through a recorder (one line per read or write of a
 * descriptor) and make chosen calls fail through plat_ntsec_fail_next.
 *
 * Results are the platform's security error numbers below (0 success).
 * Thread rule: every function may be called from any thread; the recorder
 * and the fault table have their own lock. */
#ifndef PLAT_NTSEC_H
#define PLAT_NTSEC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The extended attribute that holds a path's descriptor text. */
#define PLAT_NTSEC_XATTR "user.tavela.ntsec"
/* Longest descriptor text kept or read. */
#define PLAT_NTSEC_TEXT_MAX 65536u

/* Error numbers. */
#define PLAT_NTSEC_OK 0ul
#define PLAT_NTSEC_FILE_NOT_FOUND 2ul
#define PLAT_NTSEC_PATH_NOT_FOUND 3ul
#define PLAT_NTSEC_ACCESS_DENIED 5ul
#define PLAT_NTSEC_NOT_ENOUGH_MEMORY 8ul
#define PLAT_NTSEC_NOT_SUPPORTED 50ul
#define PLAT_NTSEC_INVALID_PARAMETER 87ul
#define PLAT_NTSEC_DISK_FULL 112ul
#define PLAT_NTSEC_INVALID_ACL 1336ul
#define PLAT_NTSEC_INVALID_SID 1337ul
#define PLAT_NTSEC_INVALID_SECURITY_DESCR 1338ul

/* Parts of a descriptor that a call reads or sets. */
#define PLAT_NTSEC_OWNER 0x1u
#define PLAT_NTSEC_GROUP 0x2u
#define PLAT_NTSEC_DACL 0x4u
/* With PLAT_NTSEC_DACL on a set: the list is protected (takes nothing from
 * the parent), or not protected (takes the parent's inheritable entries). */
#define PLAT_NTSEC_PROTECTED_DACL 0x80000000u
#define PLAT_NTSEC_UNPROTECTED_DACL 0x20000000u

/* Control bits of a descriptor. */
#define PLAT_NTSEC_DACL_PRESENT 0x0004u
#define PLAT_NTSEC_DACL_AUTO_INHERIT_REQ 0x0100u
#define PLAT_NTSEC_DACL_AUTO_INHERITED 0x0400u
#define PLAT_NTSEC_DACL_PROTECTED 0x1000u

/* Longest SID text (S-1-, a 48-bit authority and 15 sub-authorities). */
#define PLAT_NTSEC_SID_MAX 192u

typedef struct plat_ntsec_desc plat_ntsec_desc;

/* Parses a descriptor text; INVALID_SECURITY_DESCR for any text outside the
 * grammar (INVALID_SID, INVALID_ACL where the fault lies in a SID or an
 * entry). An empty text is the empty descriptor. */
unsigned long plat_ntsec_from_text(const char* text, plat_ntsec_desc** out);
/* The text of the chosen parts (OWNER, GROUP, DACL) as a new string (free()). */
unsigned long plat_ntsec_to_text(const plat_ntsec_desc* desc, unsigned parts, char** out);
void plat_ntsec_free(plat_ntsec_desc* desc);

/* The owner's and the group's SID texts (always "S-1-..."), or null. */
const char* plat_ntsec_owner(const plat_ntsec_desc* desc);
const char* plat_ntsec_group(const plat_ntsec_desc* desc);
unsigned plat_ntsec_control(const plat_ntsec_desc* desc);
/* Sets the control bits of mask to bits (only AUTO_INHERIT_REQ, AUTO_INHERITED
 * and PROTECTED may change): INVALID_PARAMETER for others. */
unsigned long plat_ntsec_set_control(plat_ntsec_desc* desc, unsigned mask, unsigned bits);

/* Checks a SID text ("S-1-<authority>-<sub>..." or a two-letter alias such as
 * "SY", "BA", "WD", "CO") and writes its "S-1-..." form: INVALID_SID,
 * INVALID_PARAMETER when out is too small. */
unsigned long plat_ntsec_sid_parse(const char* text, char* out, size_t size);

/* The descriptor of path (symbolic links followed), reduced to parts:
 * FILE_NOT_FOUND, ACCESS_DENIED, INVALID_SECURITY_DESCR for a stored text
 * outside the grammar. */
unsigned long plat_ntsec_get_named(const char* path, unsigned parts, plat_ntsec_desc** out);

/* Sets the parts of path's descriptor: owner and group are SID texts (checked
 * like plat_ntsec_sid_parse; a set part needs its SID), the access list is
 * the one of dacl (a set DACL part needs it). Entries marked inherited in
 * dacl are dropped; a list that is not protected then takes the parent's
 * inheritable entries. A symbolic link is not followed: its own attribute
 * cannot be set, ACCESS_DENIED. */
unsigned long plat_ntsec_set_named(const char* path, unsigned parts, const char* owner, const char* group,
                                   const plat_ntsec_desc* dacl);
/* The same for a caller that has just seen with lstat that path is no link
 * (is_dir: a folder): path is not looked at again. Should it have become a
 * link since, the write still does not follow it and fails. */
unsigned long plat_ntsec_set_named_seen(const char* path, int is_dir, unsigned parts, const char* owner,
                                        const char* group, const plat_ntsec_desc* dacl);
/* The same through an open descriptor of the file. */
unsigned long plat_ntsec_set_handle(int fd, unsigned parts, const char* owner, const char* group,
                                    const plat_ntsec_desc* dacl);

/* --- tests --- */
/* The next count calls of op ("get_named", "set_named", "set_handle",
 * "from_text", "to_text", "sid_parse") fail with code before they do
 * anything. */
void plat_ntsec_fail_next(const char* op, unsigned long code, unsigned count);
/* The recorded calls, one line each, oldest first, as "get_named <path>
 * parts=0x7" or "set_named <path> parts=0x... owner=<sid|-> group=<sid|->
 * dacl=<text|->"; the text is cut to size. Returns the full length. */
size_t plat_ntsec_calls(char* out, size_t size);
/* Empties the recorder and the fault table. */
void plat_ntsec_reset(void);

#ifdef __cplusplus
}
#endif

#endif

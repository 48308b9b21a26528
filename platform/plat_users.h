/* Users and domains stand-in: local accounts from the system's user database
 * (the real process owner, a user's home folder) and a domain directory that
 * answers the flat (short) name of a domain.
 *
 * This machine belongs to no directory service, so the domain directory is a
 * small in-process table: the program (or a test) enters the domains it
 * knows, and every look-up of a domain that is not entered fails with ENOENT,
 * which is what a machine outside any domain would answer.
 *
 * Results are 0 or a POSIX errno value; callers above map them. */
#ifndef PLAT_USERS_H
#define PLAT_USERS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The name of the process's effective user (the real owner, not what the
 * environment claims): ENOENT when the account has no entry, ERANGE when the
 * name does not fit. */
int plat_user_owner_name(char* out, size_t size);

/* The home folder of a local account: ENOENT when there is no such account or
 * it has no home folder set, ERANGE when it does not fit. */
int plat_user_home(const char* user, char* out, size_t size);

/* The flat name of a domain (compared without regard to case): ENOENT when
 * the directory does not know it, ERANGE when it does not fit. */
int plat_domain_flat_name(const char* domain, char* out, size_t size);

/* Enters or replaces a domain and its flat name; ENOMEM when memory is short. */
int plat_domain_add(const char* domain, const char* flat_name);

/* Enters or replaces the groups of an account of a known domain; ENOENT
 * when the domain is not entered, ENOMEM when memory is short. */
int plat_domain_set_account_groups(const char* domain, const char* account, const char* const* groups, size_t count);

/* The groups of a domain account (the domain by its name or its flat name)
 * as a new array of new texts (free with plat_domain_groups_free): 0, ESRCH
 * when no such domain is known (no server answers for it), ENOENT for an
 * unknown account. */
int plat_domain_account_groups(const char* domain, const char* account, char*** groups, size_t* count);
void plat_domain_groups_free(char** groups, size_t count);

/* How many group queries plat_domain_account_groups has answered or
 * refused since the start (or the last clear). */
unsigned long plat_domain_group_query_count(void);

/* Empties the domain directory (with its accounts). */
void plat_domain_clear(void);

/* How many look-ups plat_domain_flat_name has answered or refused since the
 * start (or the last clear), so callers can tell a cached answer from a
 * fresh one. */
unsigned long plat_domain_lookup_count(void);

#ifdef __cplusplus
}
#endif

#endif

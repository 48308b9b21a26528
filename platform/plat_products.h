/* The programs installed for every user of the machine, by display name:
 * the "Name" of each desktop entry in the system applications folders
 * ("applications" below each folder of $XDG_DATA_DIRS, by default
 * /usr/local/share and /usr/share).
 *
 * Thread rule: any thread may call. */
#ifndef PLAT_PRODUCTS_H
#define PLAT_PRODUCTS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Calls fn with each product name (UTF-8, valid during the call) until fn
 * returns non-zero. Returns 0, or the errno of reading when no folder could
 * be read at all. Folders are visited in order, entries in name order. */
int plat_products_each(int (*fn)(const char* name, void* ctx), void* ctx);

#ifdef __cplusplus
}
#endif

#endif

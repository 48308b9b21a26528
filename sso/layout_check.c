/* Compiles the sign-on records' layout assertions as plain C. */
#include "sso_records.h"

int sso_records_layout_checked(void);
int sso_records_layout_checked(void) { return (int)sizeof(SsoInputRecord); }

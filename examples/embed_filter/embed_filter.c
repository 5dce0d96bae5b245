/* Embedding the filter: a minimal host in C. It loads libde4filter.so,
 * hands it one definition file through an IOHandle over stdio, and prints
 * the field names and then every live record, one line each, values
 * separated by '|'. Texts are printed as the 8-bit bytes they are.
 *
 *   embed_filter PATH/libde4filter.so PATH/CUSTOMER.DBD
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "de4filter.h"

/* ---- an IOHandle over a stdio FILE ---------------------------------- */

typedef struct {
    IOHandle io; /* first, so that an IOHandle* is a FileHandle* */
    FILE* file;
    char dir[1024]; /* where relative names are looked up */
} FileHandle;

static FileHandle* FileHandleOpen(const char* path);

static uint32_t FhClose(IOHandle* h) {
    fclose(((FileHandle*)h)->file);
    free(h);
    return 0;
}
static uint32_t FhRead(IOHandle* h, void* buf, uint32_t size, uint32_t* count) {
    FILE* f = ((FileHandle*)h)->file;
    *count = (uint32_t)fread(buf, 1, size, f);
    return ferror(f) ? 1 : 0;
}
static uint32_t FhUnused(IOHandle* h) { (void)h; return 1; }
static uint32_t FhSeek(IOHandle* h, uint32_t origin, int32_t pos) {
    return fseek(((FileHandle*)h)->file, pos, origin == 0 ? SEEK_SET : SEEK_CUR) != 0;
}
static uint32_t FhTell(IOHandle* h, uint32_t* pos) {
    long p = ftell(((FileHandle*)h)->file);
    *pos = (uint32_t)p;
    return p < 0;
}
static uint32_t FhGetInfo(IOHandle* h, uint32_t id, void* answer) {
    (void)h;
    if (id == IO_INFO_NAME_WIDTH) { /* names are 8-bit characters */
        *(uint32_t*)answer = 1;
        return 0;
    }
    return 1; /* no 64-bit routes, nothing else known */
}
/* The filter opens the data file by name: only beside the document. */
static uint32_t FhOpen(IOHandle** out, uint32_t kind, const void* target, uint32_t flags) {
    const RelativeSpec* rel = (const RelativeSpec*)target;
    char path[2048];
    FileHandle* fh;
    (void)flags;
    if (kind != IO_OPEN_RELATIVE) return 1;
    snprintf(path, sizeof path, "%s/%s", ((FileHandle*)rel->reference)->dir,
             (const char*)rel->name);
    if ((fh = FileHandleOpen(path)) == NULL) return 1;
    *out = &fh->io;
    return 0;
}

static FileHandle* FileHandleOpen(const char* path) {
    static const IOHandle routines = {FhClose, FhRead,   FhUnused, FhSeek, FhTell,
                                      FhGetInfo, FhOpen, NULL,     NULL};
    FileHandle* fh = calloc(1, sizeof *fh);
    const char* slash = strrchr(path, '/');
    if (fh == NULL || (fh->file = fopen(path, "rb")) == NULL) {
        free(fh);
        return NULL;
    }
    fh->io = routines;
    if (slash == NULL) strcpy(fh->dir, ".");
    else snprintf(fh->dir, sizeof fh->dir, "%.*s", (int)(slash - path), path);
    return fh;
}

/* ---- output routines -------------------------------------------------- */

typedef struct {
    uint32_t form[256]; /* value form of each field */
    int fields;
    int next; /* index of the next value in the record */
} Table;

static Table* TableOf(uint64_t user1) { return (Table*)(uintptr_t)user1; }

static uint32_t OnFieldDef(const FieldDefRecord* def, uint64_t user1, uint64_t user2) {
    Table* t = TableOf(user1);
    (void)user2;
    if (t->fields < 256) t->form[t->fields] = def->valueForm;
    printf("%s%s", t->fields++ > 0 ? "|" : "", def->fieldName);
    return 0;
}
static uint32_t OnEndFieldDefs(uint64_t user1, uint64_t user2) {
    (void)user1, (void)user2;
    printf("\n");
    return 0;
}
static uint32_t OnField(const void* value, uint64_t user1, uint64_t user2) {
    Table* t = TableOf(user1);
    const unsigned char* b = value;
    uint32_t form = t->next < t->fields && t->next < 256 ? t->form[t->next] : DE4_VALUE_TEXT;
    int i;
    (void)user2;
    if (t->next++ > 0) printf("|");
    if (value == NULL) return 0; /* a field without a value */
    if (form == DE4_VALUE_TEXT) printf("%s", (const char*)value);
    else if (form == DE4_VALUE_INT32) printf("%d", (int)*(const int32_t*)value);
    else for (i = 0; i < (form == DE4_VALUE_RAW8 ? 8 : 4); i++) printf("%02x", b[i]);
    return 0;
}
/* 0: go on after a record; 1: stop at the end break. */
static uint32_t OnBreak(uint32_t kind, uint32_t tag, uint64_t user1, uint64_t user2) {
    (void)tag, (void)user2;
    if (kind != SO_BREAK_RECORD) return 1;
    printf("\n");
    TableOf(user1)->next = 0;
    return 0;
}

/* ---- driving one document ----------------------------------------------- */

int main(int argc, char** argv) {
    VwRoutine rtn[VW_ROUTINE_SLOTS] = {0};
    Table table = {{0}, 0, 0};
    FileInfoRecord info;
    FileHandle* doc;
    IOHandle* back = NULL;
    BufStream* stream = NULL;
    FilterProc* proc;
    const char* name;
    void* lib;
    uint32_t status;

    if (argc != 3) {
        fprintf(stderr, "usage: embed_filter libde4filter.so FILE.DBD\n");
        return 2;
    }
    if ((lib = dlopen(argv[1], RTLD_NOW)) == NULL) {
        fprintf(stderr, "embed_filter: %s\n", dlerror());
        return 1;
    }
    ((VwGetRtnsFn)dlsym(lib, "VwGetRtns"))(rtn, VW_HOST_VERSION);
    if ((doc = FileHandleOpen(argv[2])) == NULL) {
        perror(argv[2]);
        return 1;
    }
    /* The filter knows the document by its base name (at most 19 characters). */
    name = strrchr(argv[2], '/') ? strrchr(argv[2], '/') + 1 : argv[2];

    proc = ((VwAllocProcFn)rtn[VW_SLOT_ALLOC_PROC])();
    ((VwLocalUpFn)rtn[VW_SLOT_LOCAL_UP])(&doc->io, &stream, proc);
    VwSetSoRtnFn setSoRtn = (VwSetSoRtnFn)rtn[VW_SLOT_SET_SO_RTN];
    setSoRtn(SO_EMIT_FIELD_DEF, (VwRoutine)OnFieldDef, proc);
    setSoRtn(SO_END_FIELD_DEFS, (VwRoutine)OnEndFieldDefs, proc);
    setSoRtn(SO_EMIT_FIELD, (VwRoutine)OnField, proc);
    setSoRtn(SO_EMIT_BREAK, (VwRoutine)OnBreak, proc);
    ((VwSetUserFn)rtn[VW_SLOT_SET_USER])((uint64_t)(uintptr_t)&table, 0, proc);

    status = ((VwStreamOpenFn)rtn[VW_SLOT_STREAM_OPEN])(stream, 0, name, &info, proc);
    if (status == 0) {
        ((VwStreamSectionFn)rtn[VW_SLOT_STREAM_SECTION])(stream, proc);
        ((VwStreamReadFn)rtn[VW_SLOT_STREAM_READ])(stream, proc);
    } else {
        fprintf(stderr, "embed_filter: %s: not opened (status %u)\n", argv[2], (unsigned)status);
    }
    ((VwLocalDownFn)rtn[VW_SLOT_LOCAL_DOWN])(stream, &back);
    back->close(back);
    ((VwFreeProcFn)rtn[VW_SLOT_FREE_PROC])(proc);
    dlclose(lib);
    return status == 0 ? 0 : 1;
}

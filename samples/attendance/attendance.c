/*
 * attendance - a small time-attendance program on the kvoptical library,
 * written as an application of the library would be: plain C, the public
 * header, and the library's import library (or shared library).
 *
 *   attendance devices                  the library, the algorithm and each sensor
 *   attendance enrol ID NAME            three captures of a finger -> enrolment template
 *   attendance verify ID                is the finger on the sensor that of ID?
 *   attendance identify                 whose finger is on the sensor?
 *   attendance list | remove ID         the people enrolled
 *   attendance record DIR               a capture as a finger image record and BMP files
 *   attendance demo [--people N] DIR    the whole scenario in one run
 *
 * Enrolment templates are kept as their 344-character Base64 text in a small
 * text file, one line per person: ID, TAB, NAME, TAB, TEXT. The file is
 * always replaced as a whole (a new file renamed over the old one), so an
 * interrupted write never leaves half a file; lines that cannot be read are
 * reported, never used, and kept as they are when the file is written again.
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L
#endif

#include "attendance.h"

#include "kvoptical.h"
#include "kvoptical_gallery.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#define ID_MAX_CHARS 32
#define NAME_MAX_BYTES 64
#define LINE_MAX_BYTES 1024
#define DEFAULT_TIME_LIMIT_MS 20000
#define DEMO_MAX_PEOPLE 50
/* The level of kvFingerMatch256's own decision. */
#define IDENTIFY_SECURITY_LEVEL 3

/* ---------------------------------------------------------------------- */
/* Result codes in words                                                   */

/* kvGetImage and kvGetISOImage, and kvGetDeviceNum. */
static const char *capture_result_text(int result) {
    switch (result) {
    case KV_OK: return "success";
    case KV_ERR_DEVICE: return "no sensor reachable: none found, it did not open, or a command failed";
    case KV_ERR_CANCELLED: return "cancelled";
    case KV_ERR_TIMEOUT: return "time limit reached: no finger, or the finger was not lifted, in time";
    case KV_ERR_LIFT_READ: return "an image read failed while waiting for the finger to be lifted";
    case KV_ERR_BAD_INDEX: return "device index outside 0 to 15";
    case KV_ERR_BUSY: return "a capture already runs on this sensor, in this or another program";
    case KV_ERR_SERVICE_UNREACHABLE: return "no sensor here, and the capture service is not reachable";
    case KV_ERR_SERVICE_NO_REPLY: return "no sensor here, and the capture service did not reply";
    case KV_ERR_SERVICE_BAD_REQUEST: return "the capture service did not understand the request";
    default: return "failure reported by the capture service";
    }
}

/* kvGetDeviceVersion, kvGetDeviceSerial and kvGetDeviceLogo. */
static const char *info_result_text(int result) {
    switch (result) {
    case KV_OK: return "success";
    case -1: return "no sensor at this index, or it did not open";
    case -2: return "the sensor did not reply";
    case -3: return "the sensor replied to another command";
    case -4: return "the sensor reported a failure";
    case KV_ERR_SERVICE_UNREACHABLE: return "no sensor here, and the capture service is not reachable";
    case KV_ERR_SERVICE_NO_REPLY: return "no sensor here, and the capture service did not reply";
    case KV_ERR_SERVICE_BAD_REQUEST: return "the capture service did not understand the request";
    default: return "failure reported by the capture service";
    }
}

static const char *extraction_result_text(int result) {
    switch (result) {
    case 0: return "feature template extracted";
    case KV_TZ_TOO_LITTLE_FINGER: return "too little finger on the sensor";
    case KV_TZ_POOR_FEATURES: return "too few usable features (no minutiae, or poor quality)";
    default: return "unknown result";
    }
}

static const char *file_result_text(int result) {
    switch (result) {
    case 0: return "written";
    case -1: return "the file cannot be created or read, or its size is wrong";
    case KV_ERR_NOT_A_RECORD: return "not a finger image record";
    default: return "unknown result";
    }
}

/* ---------------------------------------------------------------------- */
/* Ctrl+C                                                                  */

/* The device index of the capture that waits for a finger, or -1. */
static volatile int g_capturing_index = -1;
/* The result of the last kvGetImage. */
static int g_last_capture_result = KV_OK;

#ifdef _WIN32
/* Windows calls this on a thread of its own. */
static BOOL WINAPI on_console_control(DWORD event) {
    int index = g_capturing_index;
    if ((event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) || index < 0) return FALSE; /* ends the program */
    kvCancelGetImage(index);
    return TRUE;
}

void attendance_cancel_on_ctrl_c(void) { SetConsoleCtrlHandler(on_console_control, TRUE); }
#else
/* Ctrl+C is taken by a thread that only waits for it, so that the cancel
   runs as ordinary code rather than inside a signal handler. */
static void *wait_for_ctrl_c(void *signals) {
    for (;;) {
        int received = 0;
        int index;
        if (sigwait((sigset_t *)signals, &received) != 0) return NULL;
        index = g_capturing_index;
        if (index < 0) _exit(130); /* the file is replaced as a whole: nothing is half-written */
        kvCancelGetImage(index);
    }
}

void attendance_cancel_on_ctrl_c(void) {
    static sigset_t signals;
    pthread_t thread;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &signals, NULL) != 0) return;
    if (pthread_create(&thread, NULL, wait_for_ctrl_c, &signals) != 0) {
        pthread_sigmask(SIG_UNBLOCK, &signals, NULL);
        return;
    }
    pthread_detach(thread);
}
#endif

/* ---------------------------------------------------------------------- */
/* The database                                                            */

typedef struct {
    char id[ID_MAX_CHARS + 1];
    char name[NAME_MAX_BYTES + 1];
    char text[KV_TEMPLATE_BASE64_CHARS + 1];
    unsigned char enrolled[KV_TEMPLATE_BYTES];
} Person;

typedef struct {
    Person *people;
    int count;
    char **damaged; /* lines that could not be read, kept as they are */
    int damaged_count;
} Database;

/* IDs: 1 to 32 letters, digits, '-', '_' or '.'. */
static int valid_id(const char *id) {
    size_t length = strlen(id);
    size_t i;
    if (length == 0 || length > ID_MAX_CHARS) return 0;
    for (i = 0; i < length; ++i) {
        char c = id[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.'))
            return 0;
    }
    return 1;
}

/* Names: 1 to 64 bytes of text (UTF-8 welcome) without control characters,
   so that a name can never split a line or a field. */
static int valid_name(const char *name) {
    size_t length = strlen(name);
    size_t i;
    if (length == 0 || length > NAME_MAX_BYTES) return 0;
    for (i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || c == 0x7F) return 0;
    }
    return 1;
}

/* The template of a 344-character text, or 0 when it is not one. */
static int decode_template(const char *text, unsigned char *enrolled) {
    unsigned char bytes[KV_TEMPLATE_BYTES + 3];
    if (strlen(text) != KV_TEMPLATE_BASE64_CHARS) return 0;
    if (kvBase64Decode((const unsigned char *)text, KV_TEMPLATE_BASE64_CHARS, bytes) != KV_TEMPLATE_BYTES) return 0;
    memcpy(enrolled, bytes, KV_TEMPLATE_BYTES);
    return 1;
}

static void free_database(Database *db) {
    int i;
    for (i = 0; i < db->damaged_count; ++i) free(db->damaged[i]);
    free(db->damaged);
    free(db->people);
    memset(db, 0, sizeof *db);
}

static Person *find_person(Database *db, const char *id) {
    int i;
    for (i = 0; i < db->count; ++i)
        if (strcmp(db->people[i].id, id) == 0) return &db->people[i];
    return NULL;
}

static int add_person(Database *db, const Person *person) {
    Person *grown = (Person *)realloc(db->people, (size_t)(db->count + 1) * sizeof *grown);
    if (!grown) return 0;
    db->people = grown;
    db->people[db->count++] = *person;
    return 1;
}

static int keep_damaged_line(Database *db, const char *line) {
    char **grown = (char **)realloc(db->damaged, (size_t)(db->damaged_count + 1) * sizeof *grown);
    char *copy = (char *)malloc(strlen(line) + 1);
    if (!grown || !copy) {
        free(copy);
        if (grown) db->damaged = grown;
        return 0;
    }
    strcpy(copy, line);
    db->damaged = grown;
    db->damaged[db->damaged_count++] = copy;
    return 1;
}

/* One line "ID TAB NAME TAB TEXT" (its end of line removed) into person. */
static int parse_line(char *line, Person *person) {
    char *name;
    char *text;
    name = strchr(line, '\t');
    if (!name) return 0;
    *name++ = '\0';
    text = strchr(name, '\t');
    if (!text) return 0;
    *text++ = '\0';
    if (strchr(text, '\t') || !valid_id(line) || !valid_name(name)) return 0;
    if (!decode_template(text, person->enrolled)) return 0;
    strcpy(person->id, line);
    strcpy(person->name, name);
    strcpy(person->text, text);
    return 1;
}

/* Reads the database; a missing file is an empty one. 0 when the file
   cannot be read at all or memory runs out. */
static int load_database(const char *path, Database *db) {
    FILE *file;
    char line[LINE_MAX_BYTES];
    long number = 0;
    memset(db, 0, sizeof *db);
    file = fopen(path, "rb");
    if (!file) return 1;
    while (fgets(line, sizeof line, file)) {
        size_t length = strlen(line);
        char copy[LINE_MAX_BYTES];
        Person person;
        ++number;
        if (length == sizeof line - 1 && line[length - 1] != '\n' && !feof(file)) {
            /* Longer than any line this program writes: skip the rest of it. */
            int c;
            while ((c = fgetc(file)) != EOF && c != '\n') {
            }
            fprintf(stderr, "attendance: %s line %ld is too long and is ignored (it is dropped when the file is next written)\n",
                    path, number);
            continue;
        }
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
        if (length == 0) continue;
        strcpy(copy, line);
        memset(&person, 0, sizeof person);
        if (!parse_line(line, &person) || find_person(db, person.id)) {
            fprintf(stderr, "attendance: %s line %ld cannot be read and is ignored (kept in the file)\n", path, number);
            if (!keep_damaged_line(db, copy)) break;
            continue;
        }
        if (!add_person(db, &person)) break;
    }
    if (ferror(file) || !feof(file)) {
        fprintf(stderr, "attendance: cannot read %s\n", path);
        fclose(file);
        free_database(db);
        return 0;
    }
    fclose(file);
    return 1;
}

static int replace_file(const char *from, const char *to) {
#ifdef _WIN32
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return rename(from, to) == 0;
#endif
}

/* Writes the whole database to a new file and puts it in place of the old. */
static int save_database(const char *path, const Database *db) {
    char *temporary = (char *)malloc(strlen(path) + 5);
    FILE *file;
    int i;
    int written = 1;
    if (!temporary) return 0;
    sprintf(temporary, "%s.new", path);
    file = fopen(temporary, "wb");
    if (!file) {
        fprintf(stderr, "attendance: cannot create %s\n", temporary);
        free(temporary);
        return 0;
    }
    for (i = 0; i < db->count && written; ++i)
        written = fprintf(file, "%s\t%s\t%s\n", db->people[i].id, db->people[i].name, db->people[i].text) > 0;
    for (i = 0; i < db->damaged_count && written; ++i) written = fprintf(file, "%s\n", db->damaged[i]) > 0;
    if (fclose(file) != 0) written = 0;
    if (!written || !replace_file(temporary, path)) {
        fprintf(stderr, "attendance: cannot write %s; the database is unchanged\n", path);
        remove(temporary);
        free(temporary);
        return 0;
    }
    free(temporary);
    return 1;
}

/* ---------------------------------------------------------------------- */
/* Capturing                                                               */

typedef struct {
    const char *database;
    int device;
    int time_limit_ms;
} Settings;

/* The library's prompts (the language is set to English). */
static void KV_STDCALL show_prompt(const char *text) {
    if (text[0] != '\0') printf("  sensor: %s\n", text);
    fflush(stdout);
}

/* One image of a finger, waiting for the finger to be lifted afterwards so
   that the next capture sees a new touch. */
static int capture_finger(const Settings *settings, const char *who, unsigned char *image) {
    int result;
    printf("%s: place your finger on the sensor\n", who);
    fflush(stdout);
    /* A capture that reached the capture service clears the callback. */
    kvSetDisplayFunc(show_prompt);
    g_capturing_index = settings->device;
    result = kvGetImage(settings->device, image, settings->time_limit_ms, 1);
    g_capturing_index = -1;
    g_last_capture_result = result;
    printf("  kvGetImage: %d (%s)\n", result, capture_result_text(result));
    return result == KV_OK;
}

/* A capture and its feature template. */
static int capture_template(const Settings *settings, const char *who, unsigned char *features) {
    unsigned char *image = (unsigned char *)malloc(KV_IMAGE_BYTES);
    int result;
    if (!image) return 0;
    if (!capture_finger(settings, who, image)) {
        free(image);
        return 0;
    }
    result = kvGetTz256(image, features);
    free(image);
    printf("  kvGetTz256: %d (%s)\n", result, extraction_result_text(result));
    return result == 0;
}

/* ---------------------------------------------------------------------- */
/* Commands                                                                */

static void print_bytes(const char *label, int result, const unsigned char *bytes, size_t count) {
    size_t i;
    printf("  %-8s", label);
    if (result != 0) {
        printf("%d (%s)\n", result, info_result_text(result));
        return;
    }
    for (i = 0; i < count; ++i) printf("%02x", bytes[i]);
    printf("  \"");
    for (i = 0; i < count; ++i) putchar(bytes[i] >= 0x20 && bytes[i] < 0x7F ? bytes[i] : '.');
    printf("\"\n");
}

static int command_devices(void) {
    char dll_version[KV_DLL_VERSION_BYTES + 1];
    char algorithm_version[KV_ALG_VERSION_BYTES + 1];
    int count = 0;
    int result;
    int index;
    memset(dll_version, 0, sizeof dll_version);
    memset(algorithm_version, 0, sizeof algorithm_version);
    kvGetDllVersion(dll_version);
    kvGetAlgVersion(algorithm_version);
    printf("library: %s\n", dll_version);
    printf("algorithm: %s\n", algorithm_version);
    result = kvGetDeviceNum(&count);
    printf("kvGetDeviceNum: %d (%s)\n", result, capture_result_text(result));
    if (result != 0) return 0;
    printf("sensors: %d\n", count);
    for (index = 0; index < count && index < 16; ++index) { /* indexes end at 15 */
        unsigned char version[20];
        unsigned char serial[8];
        unsigned char logo[24];
        printf("sensor %d\n", index);
        result = kvGetDeviceVersion(index, version);
        print_bytes("version", result, version, sizeof version);
        result = kvGetDeviceSerial(index, serial);
        print_bytes("serial", result, serial, sizeof serial);
        result = kvGetDeviceLogo(index, logo);
        print_bytes("logo", result, logo, sizeof logo);
    }
    return 1;
}

static int command_enrol(const Settings *settings, const char *id, const char *name) {
    Database db;
    Person person;
    unsigned char features[3][KV_TEMPLATE_BYTES];
    char who[ID_MAX_CHARS + NAME_MAX_BYTES + 32];
    int i;
    int result;
    int usable = 1;
    int done = 0;
    if (!valid_id(id)) {
        fprintf(stderr, "attendance: an ID is 1 to %d letters, digits, '-', '_' or '.'\n", ID_MAX_CHARS);
        return 0;
    }
    if (!valid_name(name)) {
        fprintf(stderr, "attendance: a name is 1 to %d bytes without control characters (tabs, line breaks)\n",
                NAME_MAX_BYTES);
        return 0;
    }
    if (!load_database(settings->database, &db)) return 0;
    if (find_person(&db, id)) {
        printf("enrol %s: already enrolled (remove it first)\n", id);
        free_database(&db);
        return 0;
    }
    /* All three captures are taken even when one of them gives no template:
       the person goes on touching the sensor three times either way. */
    for (i = 0; i < 3; ++i) {
        sprintf(who, "enrol %s (%s), capture %d of 3", id, name, i + 1);
        if (!capture_template(settings, who, features[i])) {
            if (g_last_capture_result != KV_OK) break; /* no image: cancelled, time limit, no sensor */
            usable = 0;
        }
    }
    memset(&person, 0, sizeof person);
    result = KV_FAIL;
    if (i == 3 && usable) {
        result = kvGetMB256(features[0], features[1], features[2], person.enrolled);
        printf("  kvGetMB256: %d (%s)\n", result,
               result == 0 ? "enrolment template built" : "the three captures do not match each other");
    }
    if (result == 0 &&
        kvBase64Encode(person.enrolled, KV_TEMPLATE_BYTES, (unsigned char *)person.text, KV_TEMPLATE_BASE64_CHARS) ==
            KV_TEMPLATE_BASE64_CHARS) {
        person.text[KV_TEMPLATE_BASE64_CHARS] = '\0';
        strcpy(person.id, id);
        strcpy(person.name, name);
        done = add_person(&db, &person) && save_database(settings->database, &db);
    }
    printf("enrol %s: %s\n", id, done ? "enrolled" : "not enrolled");
    free_database(&db);
    return done;
}

/* Verifies the claim of id. A claim of someone not enrolled is refused at
   once, or, with capture_anyway, after the capture (the demo keeps its
   order of touches that way). */
static int verify(const Settings *settings, const char *id, int capture_anyway) {
    Database db;
    Person *person;
    unsigned char features[KV_TEMPLATE_BYTES];
    char who[ID_MAX_CHARS + NAME_MAX_BYTES + 32];
    int result = KV_FAIL;
    if (!load_database(settings->database, &db)) return 0;
    person = valid_id(id) ? find_person(&db, id) : NULL;
    if (!person) {
        if (capture_anyway && valid_id(id)) {
            sprintf(who, "verify %s", id);
            capture_template(settings, who, features);
        }
        printf("verify %s: not enrolled\n", id);
        free_database(&db);
        return 0;
    }
    sprintf(who, "verify %s (%s)", person->id, person->name);
    if (capture_template(settings, who, features)) {
        result = kvFingerMatch256(person->enrolled, features, 0);
        printf("  kvFingerMatch256: %d (%s)\n", result, result == 0 ? "match" : "no match");
        printf("verify %s: %s\n", id, result == 0 ? "verified" : "refused");
    } else {
        printf("verify %s: no usable capture\n", id);
    }
    free_database(&db);
    return result == 0;
}

/* Identifies the finger on the sensor; the ID found (or "") in found. Everyone
   enrolled goes into a gallery (the library does each template's share of
   the matching work once there), which answers with the best-scoring person
   whom kvFingerMatch256 would accept (its threshold, security level 3). One
   search thread: a database of an attendance terminal takes milliseconds,
   and the program starts no thread of its own. */
static int identify(const Settings *settings, const char *who, char *found) {
    Database db;
    KvGallery *gallery;
    unsigned char features[KV_TEMPLATE_BYTES];
    unsigned int best_id = 0;
    int best_score = 0;
    int candidates;
    int i;
    found[0] = '\0';
    if (!load_database(settings->database, &db)) return 0;
    gallery = kvGalleryCreate(1);
    if (!gallery) {
        printf("identify: the gallery could not be made (out of memory)\n");
        free_database(&db);
        return 0;
    }
    for (i = 0; i < db.count; ++i)
        if (kvGalleryAdd(gallery, (unsigned int)i, db.people[i].enrolled) != KV_OK)
            printf("identify: the template of %s cannot be searched; enrol %s again\n", db.people[i].id,
                   db.people[i].id);
    if (!capture_template(settings, who, features)) {
        printf("identify: no usable capture\n");
        kvGalleryDestroy(gallery);
        free_database(&db);
        return 0;
    }
    candidates = kvGalleryIdentify(gallery, features, IDENTIFY_SECURITY_LEVEL, 1, &best_id, &best_score);
    if (candidates > 0) {
        strcpy(found, db.people[best_id].id);
        printf("identify: %s (%s), score %d, best of %d people\n", found, db.people[best_id].name, best_score,
               kvGalleryCount(gallery));
    } else if (candidates == 0) {
        printf("identify: nobody recognised among %d people\n", db.count);
    } else {
        printf("identify: the search failed (out of memory)\n");
    }
    kvGalleryDestroy(gallery);
    free_database(&db);
    return candidates >= 0;
}

static int command_verify(const Settings *settings, const char *id) { return verify(settings, id, 0); }

static int command_identify(const Settings *settings) {
    char found[ID_MAX_CHARS + 1];
    return identify(settings, "identify", found) && found[0] != '\0';
}

static int command_list(const Settings *settings) {
    Database db;
    int i;
    if (!load_database(settings->database, &db)) return 0;
    printf("%d people enrolled in %s\n", db.count, settings->database);
    for (i = 0; i < db.count; ++i) printf("  %s\t%s\n", db.people[i].id, db.people[i].name);
    free_database(&db);
    return 1;
}

static int command_remove(const Settings *settings, const char *id) {
    Database db;
    Person *person;
    int done = 0;
    if (!load_database(settings->database, &db)) return 0;
    person = valid_id(id) ? find_person(&db, id) : NULL;
    if (person) {
        *person = db.people[db.count - 1];
        --db.count;
        done = save_database(settings->database, &db);
    }
    printf("remove %s: %s\n", id, done ? "removed" : person ? "failed" : "not enrolled");
    free_database(&db);
    return done;
}

static char *path_in(const char *folder, const char *name) {
    char *path = (char *)malloc(strlen(folder) + strlen(name) + 2);
    if (path) sprintf(path, "%s/%s", folder, name);
    return path;
}

static int write_file(const char *path, const unsigned char *bytes, size_t count) {
    FILE *file = fopen(path, "wb");
    int written;
    if (!file) return 0;
    written = fwrite(bytes, 1, count, file) == count;
    if (fclose(file) != 0) written = 0;
    return written;
}

/* A capture as a finger image record (capture.fir), its image as a BMP file
   (capture.bmp), and the record read back into a BMP file of its own
   (capture-from-record.bmp), which must hold the same image. */
static int command_record(const Settings *settings, const char *folder) {
    unsigned char *record = (unsigned char *)malloc(KV_ISO_RECORD_BYTES);
    unsigned char *image = (unsigned char *)malloc(KV_IMAGE_BYTES);
    char *record_path = path_in(folder, "capture.fir");
    char *bmp_path = path_in(folder, "capture.bmp");
    char *read_back_path = path_in(folder, "capture-from-record.bmp");
    int result;
    int width = 0;
    int height = 0;
    int done = 0;
    if (!record || !image || !record_path || !bmp_path || !read_back_path) goto end;
    printf("record: place your finger on the sensor\n");
    fflush(stdout);
    kvSetDisplayFunc(show_prompt);
    g_capturing_index = settings->device;
    result = kvGetISOImage(settings->device, record, settings->time_limit_ms, 1);
    g_capturing_index = -1;
    printf("  kvGetISOImage: %d (%s)\n", result, capture_result_text(result));
    if (result != 0) goto end;
    if (!write_file(record_path, record, KV_ISO_RECORD_BYTES)) {
        printf("record: cannot write %s\n", record_path);
        goto end;
    }
    printf("  finger image record (%d bytes with its authentication code): %s\n", KV_ISO_RECORD_BYTES, record_path);
    /* The image follows the record's 46-byte header. */
    result = kvSaveBMP(bmp_path, record + 46, KV_IMAGE_WIDTH, KV_IMAGE_HEIGHT);
    printf("  kvSaveBMP %s: %d (%s)\n", bmp_path, result, file_result_text(result));
    if (result != 0) goto end;
    result = kvISOImageToFile(read_back_path, record);
    printf("  kvISOImageToFile %s: %d (%s)\n", read_back_path, result, file_result_text(result));
    if (result != 0) goto end;
    result = kvReadBMP(read_back_path, image, &width, &height);
    printf("  kvReadBMP %s: %d (%s), %d x %d\n", read_back_path, result, result == 0 ? "read" : file_result_text(result),
           width, height);
    if (result != 0) goto end;
    done = width == KV_IMAGE_WIDTH && height == KV_IMAGE_HEIGHT && memcmp(image, record + 46, KV_IMAGE_BYTES) == 0;
    printf("record: %s\n", done ? "the record reads back as the captured image" : "the record reads back differently");
end:
    free(record);
    free(image);
    free(record_path);
    free(bmp_path);
    free(read_back_path);
    return done;
}

/* The demo's people. */
static const char *const demo_names[] = {"Alice Martin", "Bruno Keller", "Chen Wei", "Dalia Haddad", "Emeka Obi"};

static void demo_id(int person, char *id) { sprintf(id, "P%03d", person); }

static void demo_name(int person, char *name) {
    if (person <= (int)(sizeof demo_names / sizeof demo_names[0]))
        strcpy(name, demo_names[person - 1]);
    else
        sprintf(name, "Person %d", person);
}

/* The scenario in one run: enrol `people` people (three captures each), verify
   each (one capture each), identify each (one capture each), refuse a
   stranger (one capture), and export a capture as a record (one capture).
   The sensor sees, in this order: each person three times, each person once,
   each person once, a stranger, and the first person again. */
static int command_demo(Settings *settings, int people, const char *folder) {
    char *database = path_in(folder, "attendance.db");
    char id[ID_MAX_CHARS + 1];
    char name[NAME_MAX_BYTES + 1];
    char found[ID_MAX_CHARS + 1];
    int enrolled = 0;
    int verified = 0;
    int identified = 0;
    int stranger_refused = 0;
    int recorded;
    int person;
    if (!database) return 0;
    remove(database); /* a fresh database for each run */
    settings->database = database;
    printf("== the library and the sensors\n");
    command_devices();
    printf("== enrolment of %d people\n", people);
    for (person = 1; person <= people; ++person) {
        demo_id(person, id);
        demo_name(person, name);
        enrolled += command_enrol(settings, id, name);
    }
    printf("== each person verified\n");
    for (person = 1; person <= people; ++person) {
        demo_id(person, id);
        verified += verify(settings, id, 1);
    }
    printf("== each person identified\n");
    for (person = 1; person <= people; ++person) {
        demo_id(person, id);
        if (identify(settings, "identify (the person claims nothing)", found) && strcmp(found, id) == 0) ++identified;
        printf("  expected %s: %s\n", id, strcmp(found, id) == 0 ? "right" : "wrong");
    }
    printf("== a stranger\n");
    if (identify(settings, "identify (someone never enrolled)", found) && found[0] == '\0') stranger_refused = 1;
    printf("  %s\n", stranger_refused ? "refused, as it should be" : "NOT refused");
    printf("== a capture exported as a finger image record\n");
    recorded = command_record(settings, folder);
    printf("== summary: enrolled %d of %d, verified %d of %d, identified %d of %d, stranger %s, record %s\n", enrolled,
           people, verified, people, identified, people, stranger_refused ? "refused" : "accepted",
           recorded ? "exported" : "failed");
    free(database);
    return enrolled == people && verified == people && identified == people && stranger_refused && recorded;
}

/* ---------------------------------------------------------------------- */
/* The command line                                                        */

static void usage(const char *program) {
    printf("usage: %s [--db FILE] [--device N] [--time-limit MS] COMMAND\n"
           "  devices                 the library's and the algorithm's versions, each sensor's version,\n"
           "                          serial number and logo\n"
           "  enrol ID NAME           enrol a person from three captures of one finger\n"
           "  verify ID               is the finger on the sensor that of ID?\n"
           "  identify                whose finger is on the sensor?\n"
           "  list                    the people enrolled\n"
           "  remove ID               forget a person\n"
           "  record DIR              capture a finger image record: DIR/capture.fir, DIR/capture.bmp and the\n"
           "                          record read back as DIR/capture-from-record.bmp\n"
           "  demo [--people N] DIR   the whole scenario in one run, its files in DIR: enrol N people (default 5),\n"
           "                          verify and identify each, refuse a stranger, export a record. The sensor\n"
           "                          should see each person three times, each once, each once again, a\n"
           "                          stranger, and the first person again\n"
           "--db FILE (default attendance.db), --device N (default 0), --time-limit MS for each capture\n"
           "(default %d, 0: none). Ctrl+C cancels a capture that waits for a finger.\n",
           program, DEFAULT_TIME_LIMIT_MS);
}

/* A whole number within limits, or 0. */
static int parse_number(const char *text, long low, long high, int *value) {
    char *end = NULL;
    long number = strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < low || number > high) return 0;
    *value = (int)number;
    return 1;
}

int attendance_main(int argc, char **argv) {
    Settings settings;
    const char *program = argc > 0 ? argv[0] : "attendance";
    const char *command;
    int i = 1;
    int done;
    settings.database = "attendance.db";
    settings.device = 0;
    settings.time_limit_ms = DEFAULT_TIME_LIMIT_MS;
    for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (strcmp(argv[i], "--db") == 0) {
            settings.database = argv[i + 1];
        } else if (strcmp(argv[i], "--device") == 0) {
            if (!parse_number(argv[i + 1], 0, 15, &settings.device)) break;
        } else if (strcmp(argv[i], "--time-limit") == 0) {
            if (!parse_number(argv[i + 1], 0, 3600000, &settings.time_limit_ms)) break;
        } else {
            break;
        }
    }
    if (i >= argc || strncmp(argv[i], "--", 2) == 0) {
        usage(program);
        return 2;
    }
    command = argv[i++];
    kvSetLanguage(2); /* English prompts */
    kvSetDisplayFunc(show_prompt);
    if (strcmp(command, "devices") == 0 && i == argc) {
        done = command_devices();
    } else if (strcmp(command, "enrol") == 0 && i + 2 == argc) {
        done = command_enrol(&settings, argv[i], argv[i + 1]);
    } else if (strcmp(command, "verify") == 0 && i + 1 == argc) {
        done = command_verify(&settings, argv[i]);
    } else if (strcmp(command, "identify") == 0 && i == argc) {
        done = command_identify(&settings);
    } else if (strcmp(command, "list") == 0 && i == argc) {
        done = command_list(&settings);
    } else if (strcmp(command, "remove") == 0 && i + 1 == argc) {
        done = command_remove(&settings, argv[i]);
    } else if (strcmp(command, "record") == 0 && i + 1 == argc) {
        done = command_record(&settings, argv[i]);
    } else if (strcmp(command, "demo") == 0 && (i + 1 == argc || i + 3 == argc)) {
        int people = 5;
        if (i + 3 == argc && (strcmp(argv[i], "--people") != 0 || !parse_number(argv[i + 1], 1, DEMO_MAX_PEOPLE, &people))) {
            usage(program);
            kvSetDisplayFunc(NULL);
            return 2;
        }
        done = command_demo(&settings, people, argv[argc - 1]);
    } else {
        usage(program);
        kvSetDisplayFunc(NULL);
        return 2;
    }
    kvSetDisplayFunc(NULL);
    fflush(stdout);
    return done ? 0 : 1;
}

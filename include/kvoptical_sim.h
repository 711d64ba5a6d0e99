/*
 * kvoptical_sim - the scripting interface of the test variant of the
 * library, whose disks and sensors are simulated. The variant exports all
 * functions of kvoptical.h as well, working on the simulated sensors. It is
 * for tests, demonstrations and the capture service's simulation mode, and is
 * never shipped.
 *
 * Disks are named by their position in the list the simulated computer
 * shows (0 first): sensors, ordinary disks and disks that refuse to open.
 * A sensor's device index is its position among the sensors. Functions
 * return 0, or -1 for a position that names no sensor (or no disk), a bad
 * argument or an unreadable file, unless said otherwise.
 */
#ifndef KVOPTICAL_SIM_H
#define KVOPTICAL_SIM_H

#include "kvoptical.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KV_SIM_FOREVER 0xFFFFFFFFu /* a step that never ends; a fault that never runs out */

/* Faults of a reply read. */
#define KV_SIM_NO_REPLY 0       /* the transfer fails */
#define KV_SIM_SHORT_REPLY 1    /* one byte arrives */
#define KV_SIM_OTHER_COMMAND 2  /* the reply echoes another command */
#define KV_SIM_FAILURE_STATUS 3 /* the sensor reports failure */

/* Faults of a frame read. */
#define KV_SIM_NO_FRAME 0    /* the transfer fails */
#define KV_SIM_SHORT_FRAME 1 /* one byte arrives */

/* Back to a computer without disks, on the real clock. The capture flags
   shared with other processes are left as they are. */
KV_API void KV_STDCALL kvSimReset(void);

/* Adds a sensor at the end of the list, answering with revision (4
   characters; NULL for "0100"). Returns its position. A new sensor shows no
   finger. */
KV_API int KV_STDCALL kvSimAddSensor(const char *revision);

/* Adds an ordinary disk answering the INQUIRY with identity (28 characters;
   NULL for one of the simulation's own). Returns its position. */
KV_API int KV_STDCALL kvSimAddDisk(const char *identity);

/* Adds a disk that is listed but refuses to be opened. Returns its position. */
KV_API int KV_STDCALL kvSimAddUnopenableDisk(void);

/* Unplugs the disk at position; the disks after it move up. */
KV_API int KV_STDCALL kvSimRemoveDisk(int position);

/* 1: every sleep of the library advances a simulated clock by its length
   and nothing else moves it; 0: the real clock. */
KV_API void KV_STDCALL kvSimUseSimulatedClock(int simulated);

/* The finger timeline of the sensor at position: steps of durationMs
   milliseconds of the clock (KV_SIM_FOREVER for no end), counted from the
   first frame read after the timeline changed. The last step lasts for ever
   unless the timeline repeats. kvSimClearTimeline leaves no step: no finger. */
KV_API int KV_STDCALL kvSimClearTimeline(int position);
KV_API int KV_STDCALL kvSimAddNoFinger(int position, unsigned int durationMs);
/* A finger whose captured image (KV_IMAGE_BYTES, as kvGetImage returns it)
   is image; the image is copied. */
KV_API int KV_STDCALL kvSimAddFinger(int position, const unsigned char *image, unsigned int durationMs);
/* The same from a binary PGM of 256 x 304 or a raw file of KV_IMAGE_BYTES. */
KV_API int KV_STDCALL kvSimAddFingerFile(int position, const char *path, unsigned int durationMs);
/* A finger drawn for each frame: the generator writes the KV_IMAGE_BYTES
   image msIntoStep milliseconds into the step. */
typedef void(KV_STDCALL *KvSimImageGenerator)(void *context, unsigned int msIntoStep, unsigned char *image);
KV_API int KV_STDCALL kvSimAddFingerGenerator(int position, KvSimImageGenerator generator, void *context,
                                              unsigned int durationMs);
/* 1: the timeline starts over after its last step (when all steps end). */
KV_API int KV_STDCALL kvSimRepeatTimeline(int position, int repeat);

/* Faults on the next count transfers of the sensor (KV_SIM_FOREVER: all). */
KV_API int KV_STDCALL kvSimFailWrites(int position, unsigned int count, unsigned int systemError);
KV_API int KV_STDCALL kvSimFailReplies(int position, unsigned int count, int fault);
KV_API int KV_STDCALL kvSimFailFrames(int position, unsigned int count, int fault);

/* Frames the sensor has sent since its timeline was set, or -1. */
KV_API int KV_STDCALL kvSimFramesSent(int position);

/* The state last set for output selector 1 or 2 of the sensor, or -1. */
KV_API int KV_STDCALL kvSimOutput(int position, int selector);

/* Copies the 32 bytes of capture flags shared by every process: the cancel
   flags of indexes 0 to 15, then their busy flags. */
KV_API void KV_STDCALL kvSimReadCaptureFlags(unsigned char *flags);

#ifndef _WIN32
/* Uses the named shared-memory object (e.g. "/my-test-flags") for the
   capture flags from now on, so that a group of processes can share flags of
   their own. 0, or -1 when it cannot be mapped. */
KV_API int KV_STDCALL kvSimUseCaptureFlags(const char *name);
#endif

#ifdef __cplusplus
}
#endif

#endif /* KVOPTICAL_SIM_H */

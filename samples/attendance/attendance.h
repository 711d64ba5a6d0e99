/*
 * attendance - a small time-attendance program on the kvoptical library:
 * enrols people from three captures of a finger, keeps their enrolment
 * templates as Base64 text in a file, verifies a claimed person, identifies
 * a person among all enrolled ones, and exports a capture as a BMP file and
 * a finger image record.
 */
#ifndef ATTENDANCE_H
#define ATTENDANCE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the program with its command line (argv[0] is the program's name).
   Returns the exit status: 0 when the command did what was asked. */
int attendance_main(int argc, char **argv);

/* From now on Ctrl+C cancels a capture that waits for a finger (and ends the
   program when none waits). */
void attendance_cancel_on_ctrl_c(void);

#ifdef __cplusplus
}
#endif

#endif /* ATTENDANCE_H */

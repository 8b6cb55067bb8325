#pragma once

/* The updater bridge: application updates from the maker's appcast.
 *
 * On this system installing is the package manager's work, so the updater checks and tells:
 * it reads the appcast (an RSS feed with the update namespace of the "sparkle:" prefix) over
 * HTTPS, accepts it only when its detached Ed25519 signature (the appcast's address with ".sig"
 * added to its path: standard Base64 of 64 bytes over the appcast exactly as served) verifies
 * under the public key it was started with, finds the newest item for this system (items whose
 * enclosure names another system in "sparkle:os" are skipped) and tells whether its
 * "sparkle:version" is newer than the build version. It never downloads or runs an installer,
 * so the can-quit and quit-request callbacks are kept but never called.
 *
 * The appcast address must be https:, or http: to a loopback host (tests). Checks run on the
 * updater's own thread; so do the report callbacks, which the application hands over to its
 * interface thread itself. Every function may be called from any thread.
 */

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*qb_update_can_quit_fn)(void);
typedef void (*qb_update_quit_fn)(void);

/* What a check found: */
enum {
    QB_UPDATE_FAILED = 0,  /* the appcast could not be read or did not verify */
    QB_UPDATE_CURRENT = 1, /* no newer version */
    QB_UPDATE_NEWER = 2,   /* a newer version exists */
};
/* Receives each check's outcome with one English line for the user. Automatic checks report
 * only QB_UPDATE_NEWER; checks asked for with qb_update_check report every outcome. */
typedef void (*qb_update_report_fn)(int outcome, const char* text);

/* Starts the updater: 1 when it runs, 0 when the public key is not Base64 of a 32-byte Ed25519
 * key (then nothing else is set) or the appcast address is not one it may read. With automatic
 * checks on, it checks at once and then every 24 hours. A second start replaces the first. */
int qb_update_start(const char* appcast_url, const char* public_key_base64, const char* app_version,
                    const char* build_version, int automatic, qb_update_can_quit_fn can_quit,
                    qb_update_quit_fn quit_request);
/* Checks now (in the background) and reports the outcome, whatever it is; nothing when the
 * updater is not started. */
void qb_update_check(void);
/* Switches automatic checks on (non-zero) or off; nothing when the updater is not started. */
void qb_update_set_auto(int on);
/* Stops the updater and waits for a check under way; nothing when it is not started. */
void qb_update_stop(void);
/* Where outcomes go (null: the log alone); kept across starts. */
void qb_update_set_report(qb_update_report_fn report);

#ifdef __cplusplus
}
#endif

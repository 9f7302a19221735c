/* A C program built only from the installed header and library. */
#include <halcyn.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    char version[16];
    const size_t length = halcyn_api_version_string(version, sizeof version);
    /* Comparing the length as well as the text requires the returned count to leave out the
       terminating null. */
    if (length != strlen(EXPECTED_VERSION) || strcmp(version, EXPECTED_VERSION) != 0) {
        fprintf(stderr, "version %s, the package says %s\n", version, EXPECTED_VERSION);
        return 1;
    }
    TarselConfig* config = tarsel_config_new();
    if (config == NULL) return 1;
    tarsel_config_set_range_max(config, 50.0f);
    tarsel_config_free(config);
    HalcynFrameMeta meta;
    /* The 7 passed in must come back in meta.frame_index, which ties the installed header's struct
       layout to the library's. */
    if (!halcyn_synthetic_frame_meta(254, 1, 0, 7, &meta) || meta.frame_index != 7) return 1;
    puts("consumer ok");
    return 0;
}

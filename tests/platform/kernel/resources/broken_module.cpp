// A module whose resource section is cut short: both readers must refuse it with a reason.
asm(".pushsection .innkeep_rsrc,\"aR\",@progbits\n"
    ".balign 16\n"
    ".incbin \"" BROKEN_SECTION
    "\"\n"
    ".popsection\n");

extern "C" __attribute__((visibility("default"))) int broken_entry() { return 1; }

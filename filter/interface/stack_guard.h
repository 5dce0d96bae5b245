// What happens when a routine finds its stack-frame guard damaged.
#pragma once

// Asks lorimel which handling the host wants: a non-continuable exception
// (STATUS_STACK_BUFFER_OVERRUN) that the host may handle, or the fail-fast
// end of the process. Never returns.
[[noreturn]] void StackGuardReport();

// int tavrin_call_thunk(void* routine, const intptr_t arguments[6], intptr_t* result)
//
// Calls the routine with the six integer arguments in rdi, rsi, rdx, rcx, r8, r9 on a 16-byte
// aligned stack, stores its rax in *result and returns 1 when the stack pointer after the
// return equals the one before the call, 0 when the routine moved it (as a routine that removes
// its own arguments does). The stack pointer is restored either way.
//
// The frame is addressed through rbp so that a debugger can unwind it even while a routine
// has left the stack pointer elsewhere.
#if defined(__x86_64__)

        .text
        .globl  tavrin_call_thunk
        .hidden tavrin_call_thunk
        .type   tavrin_call_thunk, @function
        .p2align 4
tavrin_call_thunk:
        .cfi_startproc
        pushq   %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq    %rsp, %rbp
        .cfi_def_cfa_register %rbp
        pushq   %rbx
        .cfi_offset %rbx, -24
        pushq   %r12
        .cfi_offset %r12, -32

        movq    %rdx, %r12              // where the result goes
        movq    %rdi, %r11              // the routine
        movq    %rsi, %r10              // the arguments

        // Some room between the saved registers and the routine's frame, so that a routine
        // that drops a few words too many does not expose them; then align for the call.
        subq    $64, %rsp
        andq    $-16, %rsp
        movq    %rsp, %rbx              // the stack pointer the routine must give back

        movq    0(%r10), %rdi
        movq    8(%r10), %rsi
        movq    16(%r10), %rdx
        movq    24(%r10), %rcx
        movq    32(%r10), %r8
        movq    40(%r10), %r9
        xorl    %eax, %eax              // no vector arguments, should the routine be variadic
        call    *%r11

        xorl    %ecx, %ecx
        cmpq    %rsp, %rbx
        sete    %cl
        movq    %rbx, %rsp
        movq    %rax, (%r12)
        movl    %ecx, %eax

        leaq    -16(%rbp), %rsp
        popq    %r12
        popq    %rbx
        popq    %rbp
        .cfi_def_cfa %rsp, 8
        ret
        .cfi_endproc
        .size   tavrin_call_thunk, .-tavrin_call_thunk

#endif

        .section .note.GNU-stack,"",@progbits

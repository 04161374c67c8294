# A gdb session against karvel-sim's CPU_1 through karvel-gdbserver: memory
# and registers both ways, a resume and an interrupt, the CPU's description,
# and a clean detach. With karvel-sim and karvel-gdbserver running (README,
# "A minute with the four tools"; docs/gdb.md):
#
#   gdb-multiarch -batch -ex 'target remote 127.0.0.1:2159' -x docs/gdb-demo.gdb
#
# Attaching paused the CPU. CPU_1 counts 2-byte units, so gdb's byte address
# 0x200 is the CPU's unit 0x100 (karvel read 0x100 4 shows the same words).

echo \n== memory: two words written, read back\n
set {int}0x200 = 0xdeadbeef
set {int}0x204 = 0x12345678
x/2wx 0x200

echo \n== registers: PC and R3 written, read back\n
set $pc = 0x1000
set $R3 = 0x33
p $pc
p/x $R3
info registers PC SP R3

echo \n== run control: resume, interrupted as soon as the CPU runs\n
# The posted event runs once continue has resumed the CPU, as Ctrl-C would.
python gdb.post_event(lambda: gdb.execute("interrupt"))
continue

echo \n== the CPU as its debugger describes it\n
monitor info

echo \n== detach: the CPU runs on, the bridge waits for the next gdb\n
detach

#!/usr/bin/python3
"""Modbus ASCII slave for tests, built on pymodbus.

Usage: mb_ascii_slave.py <tty> <slave-id>
Serves 1000 coils, discrete inputs, holding and input registers from address 0 at 8N1,
filled like the RTU slave: coil i = (i % 3 == 0), input i = (i % 2 == 1),
holding register i = 3 * i + 7, input register i = 1000 + i.
Prints "ready" once the line is open.
"""
import asyncio
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusSerialServer
from pymodbus.transaction import ModbusAsciiFramer

ITEMS = 1000


async def main(device, slave):
    store = ModbusSlaveContext(
        co=ModbusSequentialDataBlock(0, [i % 3 == 0 for i in range(ITEMS)]),
        di=ModbusSequentialDataBlock(0, [i % 2 == 1 for i in range(ITEMS)]),
        hr=ModbusSequentialDataBlock(0, [3 * i + 7 for i in range(ITEMS)]),
        ir=ModbusSequentialDataBlock(0, [1000 + i for i in range(ITEMS)]),
        zero_mode=True)
    context = ModbusServerContext(slaves={slave: store}, single=False)
    server = ModbusSerialServer(context, ModbusAsciiFramer, port=device, baudrate=9600,
                                bytesize=8, parity="N", stopbits=1, timeout=0.05)
    await server.start()
    print("ready", flush=True)
    # Serve until the test closes our standard input.
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.read)
    await server.shutdown()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2])))

"""A Modbus slave on pymodbus for the integration tests.

    pymodbus_slave.py tcp PORT        serve on 127.0.0.1:PORT
    pymodbus_slave.py rtu DEVICE ID   answer on a serial device (RTU framing)

Its memory holds the pattern of peer_pattern.h. Runs until killed.
"""
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartSerialServer, StartTcpServer
from pymodbus.transaction import ModbusRtuFramer

SIZE = 5000


def block(values):
    return ModbusSequentialDataBlock(0, list(values))


def main():
    # Exception replies are part of the tests, not errors worth a log line.
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    slave = ModbusSlaveContext(
        co=block(i % 3 == 0 for i in range(SIZE)),
        di=block(i % 2 == 1 for i in range(SIZE)),
        hr=block((i * 7 + 1) & 0xFFFF for i in range(SIZE)),
        ir=block((i * 7 + 1) & 0xFFFF for i in range(SIZE)),
        zero_mode=True)
    if sys.argv[1] == "tcp":
        context = ModbusServerContext(slaves=slave, single=True)
        StartTcpServer(context=context, address=("127.0.0.1", int(sys.argv[2])))
    else:
        # The serial library refuses even parity on a pseudo-terminal, which
        # carries bytes without parity bits anyway.
        context = ModbusServerContext(slaves={int(sys.argv[3]): slave}, single=False)
        StartSerialServer(context=context, framer=ModbusRtuFramer, port=sys.argv[2],
                          baudrate=9600, bytesize=8, parity="N", stopbits=1, timeout=0.05)


if __name__ == "__main__":
    main()

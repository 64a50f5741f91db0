#!/usr/bin/env python3
"""A bench script for the remote port, written from docs/remote.md: it drives the window through
pyvisa (pure-Python backend) and prints what it read as one JSON object, for the test to compare
with what the window shows.

Usage: visa_client.py PORT
"""
import json
import struct
import sys

import pyvisa


def main(port):
    rm = pyvisa.ResourceManager("@py")
    sa = rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET",
                          read_termination="\n", write_termination="\n", timeout=30000)
    out = {}
    out["idn_opc"] = sa.query("*IDN?;*OPC?")
    sa.write("*CLS;*ESE 60")
    sa.write("INIT:CONT OFF")
    sa.write("FREQ:CENT 2400 MHz;FREQ:SPAN 40 MHz")
    sa.write("INIT")
    out["opc"] = sa.query("*OPC?")
    out["points"] = int(sa.query("SWE:POIN?"))
    sa.write("FORM REAL,32;FORM:BORD NORM")
    out["levels"] = list(sa.query_binary_values("TRAC? TRACE1", datatype="f",
                                                is_big_endian=True))
    out["freqs"] = list(sa.query_binary_values("TRAC:X? TRACE1", datatype="f",
                                               is_big_endian=True))
    sa.write("FORM:BORD SWAP")
    swapped = sa.query_binary_values("TRAC? TRACE1", datatype="f", is_big_endian=False)
    out["swapped_equal"] = list(swapped) == out["levels"]
    sa.write("FORM ASC")
    power, density = (float(v) for v in sa.query("MEAS:CHP?").split(","))
    out["chp"] = [power, density]
    out["obw"] = float(sa.query("MEAS:OBW?"))
    sa.write("CALC:MARK1:MAX")
    freq, level = (float(v) for v in sa.query("CALC:MARK1:X?;Y?").split(";"))
    out["peak"] = [freq, level]
    sa.write("CALC:MARK2 ON;CALC:MARK2:X 2385 MHz;CALC:MARK2:FUNC NOIS")
    out["noise"] = float(sa.query("CALC:MARK2:Y?"))
    out["attenuation"] = float(sa.query("INP:ATT?"))
    # A mistake: the status byte and the event register say so at once.
    sa.write("FREQ:CENTRE 1 GHz")
    out["stb"] = int(sa.query("*STB?"))
    out["esr"] = int(sa.query("*ESR?"))
    out["errors"] = sa.query("SYST:ERR:ALL?")
    # Settings by name, and a name that tries to leave the settings folder.
    sa.write('FREQ:CENT 2405 MHz;MMEM:STOR:STAT "visa"')
    sa.write("FREQ:CENT 2300 MHz")
    sa.write('MMEM:LOAD:STAT "visa"')
    out["loaded_center"] = float(sa.query("*OPC?;FREQ:CENT?").split(";")[1])
    sa.write('MMEM:STOR:STAT "../visa"')
    out["refused"] = sa.query("SYST:ERR?")
    out["final_center"] = float(sa.query("FREQ:CENT?"))
    sa.close()
    rm.close()
    print(json.dumps(out))


if __name__ == "__main__":
    main(int(sys.argv[1]))

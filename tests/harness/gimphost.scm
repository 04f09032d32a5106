;; SPDX-License-Identifier: GPL-3.0-or-later
; Helpers for the Script-Fu test scripts that gimphost.py runs (after
; host_report.scm: host-open, host-report, host-close, host-status).

(define (host-load-png path)
  (car (file-png-load RUN-NONINTERACTIVE path path)))

; Saves what the drawable holds, the colour of transparent pixels included.
(define (host-save-png image drawable path)
  (file-png-save2 RUN-NONINTERACTIVE image drawable path path
                  0 9 0 0 0 0 0 0 1))

; Writes what the drawable holds to path, byte for byte: a line
; "(width height bpp)", then the bytes row by row as vectors, one per band of
; rows (image_io.h reads it).  The core copies them at scale 1, so they are
; the very bytes that file-png-save2 writes with the colour of transparent
; pixels kept, without starting a plug-in for each file.  Bands keep each
; vector under Script-Fu's limit (about 50000 elements); at most 1024 pixels
; a side.
(define (host-save-pixels drawable path)
  (let* ((w (car (gimp-drawable-width drawable)))
         (h (car (gimp-drawable-height drawable)))
         (band (max 1 (quotient 32768 (* w 4))))
         (port (open-output-file path)))
    (let loop ((y 0))
      (if (< y h)
          (let* ((n (min band (- h y)))
                 (t (gimp-drawable-sub-thumbnail drawable 0 y w n w n)))
            (if (= y 0)
                (begin (write (list w h (caddr t)) port) (newline port)))
            (write (list-ref t 4) port)
            (newline port)
            (loop (+ y n)))))
    (close-output-port port)))

; The procedure data stored under key: (size #(bytes...)), or "none".
(define (host-stored key)
  (let ((size (catch "ERR" (gimp-procedural-db-get-data-size key))))
    (if (equal? size "ERR")
        "none"
        (gimp-procedural-db-get-data key))))

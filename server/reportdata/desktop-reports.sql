-- Reports read on the desktops' own database connection (erp-client's [reports] data=database): a role that may
-- only read the tables the reports read, and of them only the rows of the branches its operator is linked to in
-- FILIOPER, whatever a desktop puts in its queries.
--
-- Run it once in the database, as the owner of the tables (the role rnf-server connects as), and again after a
-- schema upgrade:
--   psql -v ON_ERROR_STOP=1 -d rnf -f /usr/share/rnf-server/desktop-reports.sql
-- Then each operator's desktop logs in as a role named after the operator's code in lower case, member of
-- rnf_relatorio, its password in the desktop's ~/.pgpass (never in the client's settings):
--   CREATE ROLE demo LOGIN PASSWORD '...' IN ROLE rnf_relatorio;
-- rnf-server is not affected: row-level security does not apply to the tables' owner.

DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'rnf_relatorio') THEN
    CREATE ROLE rnf_relatorio NOLOGIN;
  END IF;
END
$$;

GRANT USAGE ON SCHEMA public TO rnf_relatorio;
GRANT SELECT ON FILIAL, FILIOPER, RNFCABECALHO, RNFNOTA, RNFITEM, RNFIMPOSTO TO rnf_relatorio;

-- The operator's own links; every other table's rows through them.
ALTER TABLE FILIOPER ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS rnf_relatorio_filiais ON FILIOPER;
CREATE POLICY rnf_relatorio_filiais ON FILIOPER FOR SELECT TO rnf_relatorio
  USING (CDOPERADOR = upper(current_user));

ALTER TABLE FILIAL ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS rnf_relatorio_filiais ON FILIAL;
CREATE POLICY rnf_relatorio_filiais ON FILIAL FOR SELECT TO rnf_relatorio
  USING (CDFILIAL IN (SELECT FO.CDFILIAL FROM FILIOPER FO));

ALTER TABLE RNFCABECALHO ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS rnf_relatorio_filiais ON RNFCABECALHO;
CREATE POLICY rnf_relatorio_filiais ON RNFCABECALHO FOR SELECT TO rnf_relatorio
  USING (CDFILIAL IN (SELECT FO.CDFILIAL FROM FILIOPER FO));

ALTER TABLE RNFNOTA ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS rnf_relatorio_filiais ON RNFNOTA;
CREATE POLICY rnf_relatorio_filiais ON RNFNOTA FOR SELECT TO rnf_relatorio
  USING (NUM_SEQ_HEADER IN (SELECT H.NUM_SEQ_HEADER FROM RNFCABECALHO H));

ALTER TABLE RNFITEM ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS rnf_relatorio_filiais ON RNFITEM;
CREATE POLICY rnf_relatorio_filiais ON RNFITEM FOR SELECT TO rnf_relatorio
  USING (NUM_SEQ_HEADER IN (SELECT H.NUM_SEQ_HEADER FROM RNFCABECALHO H));

ALTER TABLE RNFIMPOSTO ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS rnf_relatorio_filiais ON RNFIMPOSTO;
CREATE POLICY rnf_relatorio_filiais ON RNFIMPOSTO FOR SELECT TO rnf_relatorio
  USING (NUM_SEQ_HEADER IN (SELECT H.NUM_SEQ_HEADER FROM RNFCABECALHO H));
